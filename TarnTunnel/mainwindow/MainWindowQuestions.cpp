/*
 * Builds the main window's delete confirmations and name notice from catalogue texts, picking the
 * single or multiple wording by row count and replacing blank names with a fallback.
 */
#include "TarnTunnel/mainwindow/MainWindowQuestions.h"

#include "TarnTunnel/model/Localized.h"

namespace tarn {

Alert deleteProfilesQuestion(qsizetype rows, const std::optional<QString> &singleName)
{
    QString message;
    QString informative;
    // The single wording needs one row and a profile: rows 1 with no singleName falls through to
    // the multiple wording with count 1.
    if (rows == 1 && singleName) {
        // An empty name shows the lowercased fallback tunnel name rather than empty quotes.
        const QString name = singleName->isEmpty() ? localized("profile.name.fallback-tunnel").toLower() : *singleName;
        message = formatted(localized("profile.delete-single.alert.message"), {name});
        informative = localized("profile.delete-single.alert.informative");
    } else {
        message = formatted(localized("profile.delete-multiple.alert.message"), {rows});
        informative = formatted(localized("profile.delete-multiple.alert.informative"), {rows});
    }
    return destructiveConfirmation(message, informative, localized("common.action.delete"),
                                   localized("common.action.cancel"));
}

Alert deleteTagQuestion(const QString &name)
{
    // An unnamed tag shows the catalogue's unnamed-tag text.
    const QString shown = name.isEmpty() ? localized("tag.unnamed-tag") : name;
    return destructiveConfirmation(formatted(localized("tag.delete-single.alert.message"), {shown}),
                                   localized("tag.delete-single.alert.informative"), localized("common.action.delete"),
                                   localized("common.action.cancel"));
}

Alert nameRefusedNotice(const QString &message)
{
    return notice(Alert::Style::critical, message, localized("profile.name.conflict.alert.informative"),
                  localized("common.action.ok"));
}

} // namespace tarn
