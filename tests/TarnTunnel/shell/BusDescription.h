#pragma once

// Introspection data reduced to what a client relies on, so that what the bus answers can be compared with the
// interface description in the repository.

#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

namespace tarn::test {

// Per interface: one line per method ("method Connect(in s name)"), signal and property ("property State s read"),
// and each annotation of a property or method, in document order. Child nodes are listed under "" as "node <name>".
using InterfaceShapes = QMap<QString, QStringList>;

inline InterfaceShapes interfaceShapes(const QString &xml)
{
    InterfaceShapes shapes;
    QXmlStreamReader reader(xml);
    QString interface;
    QString member;
    QStringList arguments;
    int depth = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            ++depth;
            const auto name = reader.name();
            const auto attribute = [&reader](const char *key) {
                return reader.attributes().value(QLatin1String(key)).toString();
            };
            if (name == u"interface") {
                interface = attribute("name");
                shapes[interface];
            } else if (name == u"node" && depth == 2) {
                shapes[QString()].append(QStringLiteral("node ") + attribute("name"));
            } else if (name == u"method" || name == u"signal") {
                member = name.toString() + u' ' + attribute("name");
                arguments.clear();
            } else if (name == u"arg") {
                const QString direction = attribute("direction");
                arguments.append((direction.isEmpty() ? QString() : direction + u' ') + attribute("type")
                                 + u' ' + attribute("name"));
            } else if (name == u"property") {
                shapes[interface].append(QStringLiteral("property ") + attribute("name") + u' '
                                         + attribute("type") + u' ' + attribute("access"));
            } else if (name == u"annotation") {
                shapes[interface].append(QStringLiteral("  annotation ") + attribute("name") + u'='
                                         + attribute("value"));
            }
        } else if (reader.isEndElement()) {
            --depth;
            const auto name = reader.name();
            if (name == u"method" || name == u"signal")
                shapes[interface].append(member + u'(' + arguments.join(QStringLiteral(", ")) + u')');
            else if (name == u"interface")
                interface.clear();
        }
    }
    return shapes;
}

// The interface description of the bus objects, as the repository has it.
inline QString repositoryInterfaceXml()
{
    QFile file(QStringLiteral(TARN_SOURCE_DIR "/resources/dbus/io.tarnssh.TarnTunnel1.xml"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace tarn::test
