#pragma once

namespace tarn {

// From now on, a letter pressed in any open menu of the application runs the one entry whose key it is, when that
// entry is on, and does nothing else: a letter of an entry that is off, or of no entry, runs nothing, leaves no entry
// highlighted (a Return next highlights the first one rather than running the one highlighted before) and does not
// reach the menu bar (which would open another menu). Once per application; calls after the first change nothing.
void keepMenuLettersToTheirEntries();

} // namespace tarn
