#pragma once

#include <QIcon>
#include <QSize>

namespace tarn {

// The status marks shown beside a session's state, and the mark of a connected session that lacks something: each
// state a shape of its own, drawn at whatever size and scale they are shown (made on first use and kept for the
// run; main thread only: they need the GUI application).
inline constexpr QSize statusImageSize{12, 12};

const QIcon &statusNoneImage();
const QIcon &statusPartiallyAvailableImage();
const QIcon &statusUnavailableImage();
const QIcon &statusAvailableImage();
// Connected without all it was asked for: a triangle with "!", so that it differs from every dot by its shape too.
const QIcon &statusShortfallImage();

} // namespace tarn
