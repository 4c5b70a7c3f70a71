#pragma once

#include <QIcon>
#include <QSize>

namespace tarn {

// The four status dots shown beside a session's state, painted once on first use and kept for the run (main
// thread only: they need the GUI application).
inline constexpr QSize statusImageSize{12, 12};

const QIcon &statusNoneImage();
const QIcon &statusPartiallyAvailableImage();
const QIcon &statusUnavailableImage();
const QIcon &statusAvailableImage();

} // namespace tarn
