#pragma once

#include <QDialog>

#include <functional>

namespace tarn::test {

// Once a modal dialog other than the one that runs now is on the screen and active, gives it to `answer`. Call it
// right before the call that runs the dialog: the wait starts on the next turn of the event loop, inside the
// dialog's own loop. A dialog that the answer did not close is ended with done(Rejected) after a guard, so that a
// broken answer fails its case instead of hanging it; when no dialog comes, `answer` is never called.
void whenModalShows(std::function<void(QDialog &dialog)> answer);

} // namespace tarn::test
