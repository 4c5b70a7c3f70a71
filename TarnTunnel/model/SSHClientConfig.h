#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarn {

// The catalogue of the ssh client options that a profile may carry as free options, read once from the property
// lists "OptionsInfo" and "OptionGroups". The argument builder and the hand-off pass on only the options named in
// `knownOptions`; the editor shows `groups` with the entries of `options`. It never changes while the program runs.
class SSHClientConfig
{
public:
    enum class ValueType {
        string = 0,
        integer = 1,
        choice = 2,
    };

    struct Group
    {
        QString name;
        // Option names in display order; a name need not have an entry in `options`.
        QStringList options;

        friend bool operator==(const Group &, const Group &) = default;
    };

    struct Option
    {
        QString name;
        ValueType type = ValueType::string;
        // The values a choice offers, in display order.
        std::optional<QStringList> candidateValues;
        // Markdown, for the editor's quick help.
        std::optional<QString> helpContent;
        // The candidates are the only values ssh takes; otherwise they are common values and other text is valid
        // too (a path for "ForwardAgent", a time for "ControlPersist").
        bool strict = false;

        friend bool operator==(const Option &, const Option &) = default;
    };

    // Where the build embeds the two lists ("OptionsInfo.plist", "OptionGroups.plist").
    static constexpr char resourceFolder[] = ":/catalogue";

    // The program's catalogue, built from the embedded lists on first use (once, also when threads race).
    static const SSHClientConfig &shared();

    // A catalogue from the lists "OptionsInfo.plist" and "OptionGroups.plist" in `folder`. A list that is missing,
    // unreadable, not a property list or of another shape leaves what it feeds empty; the other list still counts.
    static SSHClientConfig load(const QString &folder);

    // The same from the bytes of the two lists; nothing stands for a missing list.
    static SSHClientConfig fromPropertyLists(const std::optional<QByteArray> &optionsInfo,
                                             const std::optional<QByteArray> &optionGroups);

    const QList<Group> &groups() const { return m_groups; }
    const QHash<QString, Option> &options() const { return m_options; }
    // The names of all groups, group after group; a name that two groups list stands twice. Membership is tested
    // by exact, case-sensitive equality.
    const QStringList &knownOptions() const { return m_knownOptions; }

private:
    QList<Group> m_groups;
    QHash<QString, Option> m_options;
    QStringList m_knownOptions;
};

} // namespace tarn
