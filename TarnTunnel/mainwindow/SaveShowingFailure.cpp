/*
 * Saves a context that has changes and reports whether that worked. An ostore::StoreError is
 * logged, the context is rolled back, and a critical notice shows the store's message; the
 * function then returns false.
 */
#include "TarnTunnel/mainwindow/SaveShowingFailure.h"

#include "CoreDataExt/ContextHelpers.h"
#include "MiscWidgets/Prompter.h"
#include "Platform/ObjectStore/Errors.h"
#include "TarnTunnel/mainwindow/MainWindowLog.h"
#include "TarnTunnel/model/Localized.h"

namespace tarn {

bool saveShowingFailure(ostore::Context &context, QWidget *window)
{
    try {
        coredata::saveIfChanged(context);
        return true;
    } catch (const ostore::StoreError &error) {
        mainWindowLogger()->error("The profiles could not be saved: {}", error.message().toStdString());
        // Rolled back before the notice, so the window shows the stored state while the notice is
        // up.
        context.rollback();
        prompter()->ask(notice(Alert::Style::critical, error.message(), {}, localized("common.action.ok")), window);
        return false;
    }
}

} // namespace tarn
