#pragma once

class QWidget;

namespace tarn {

namespace ostore {
class Context;
}

// Saves the context when it has changes; a failure is logged, shown (critical) with the store's message, and the
// context rolled back, so that what the window shows is what is stored. False after a failure.
bool saveShowingFailure(ostore::Context &context, QWidget *window);

} // namespace tarn
