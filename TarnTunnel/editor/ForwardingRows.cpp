#include "TarnTunnel/editor/ForwardingRows.h"

#include "Misc/Color.h"
#include "MiscWidgets/ColorConversion.h"
#include "TarnTunnel/model/SSHValueCheck.h"

#include <QPainter>
#include <QPainterPath>

namespace tarn {

bool isValidForwardingPort(qint64 port)
{
    // The profile's port and a forwarding's port take the same numbers.
    return !checkProfilePort(double(port)).has_value();
}

ForwardingMarks validateForwarding(const Forwarding &forwarding)
{
    ForwardingMarks marks;
    if (!forwarding.enabled())
        return marks;
    const ForwardingType type = forwardingType(forwarding.type()).value_or(ForwardingType::local);
    // A socket path takes no port: its port field is hidden and not judged.
    const bool bindIsSocket = isSocketPath(forwarding.bindAddress());
    marks.bindPortOK = bindIsSocket || isValidForwardingPort(forwarding.bindPort());
    if (type == ForwardingType::dynamic) {
        // ssh refuses -D 0 and ports past 65535, so the run would only fail.
        marks.valid = marks.bindPortOK;
        return marks;
    }
    const QString target = forwarding.targetAddress();
    if (type == ForwardingType::remote && target.isEmpty() && forwarding.targetPort() == 0) {
        // A bind side alone: the server picks a port for 0, so the row stays valid with its mark.
        marks.valid = true;
        return marks;
    }
    marks.targetAddressOK = !target.isEmpty();
    marks.targetPortOK = isSocketPath(target) || isValidForwardingPort(forwarding.targetPort());
    marks.valid = marks.bindPortOK && marks.targetAddressOK && marks.targetPortOK;
    return marks;
}

QImage invalidDataAlertImage()
{
    constexpr int size = 16;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(Color::alertRed()));
    painter.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(7, 3, 2, 7), 1, 1);
    painter.drawEllipse(QRectF(7, 11.5, 2, 2));
    return image;
}

QColor forwardingSideColor(ForwardingSide side, bool dark)
{
    struct Pair
    {
        QRgb light;
        QRgb dark;
    };
    // Soft tints that keep the fields' text readable in both appearances.
    static constexpr Pair colors[] = {
        {qRgb(0xdc, 0xea, 0xfb), qRgb(0x23, 0x3a, 0x55)}, // local: blue
        {qRgb(0xfb, 0xe6, 0xd0), qRgb(0x55, 0x3a, 0x20)}, // remote: orange
        {qRgb(0xdf, 0xf2, 0xdc), qRgb(0x25, 0x45, 0x2a)}, // target: green
    };
    const Pair &pair = colors[int(side)];
    return QColor::fromRgb(dark ? pair.dark : pair.light);
}

QImage forwardingArrowImage(ForwardingType type, bool dark)
{
    constexpr int width = 24;
    constexpr int height = 16;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (type == ForwardingType::dynamic)
        return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = dark ? QColor(0xe0, 0xe0, 0xe0) : QColor(0x40, 0x40, 0x40);
    QPen pen(ink, 2);
    // A remote forwarding's traffic enters at the server: its shaft is dashed.
    if (type == ForwardingType::remote)
        pen.setDashPattern({2, 1.5});
    painter.setPen(pen);
    painter.drawLine(QPointF(2, height / 2.0), QPointF(width - 7, height / 2.0));
    QPainterPath head;
    head.moveTo(width - 2, height / 2.0);
    head.lineTo(width - 9, height / 2.0 - 5);
    head.lineTo(width - 9, height / 2.0 + 5);
    head.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawPath(head);
    return image;
}

} // namespace tarn
