#pragma once

#include "TarnTunnel/model/SSHClientConfig.h"

#include <QAbstractItemModel>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tarn {

class Profile;

// The kinds of row in the ssh options outline, with the raw values the outline's items keep.
enum class SSHOptionOutlineRowType {
    group = 0,
    whiteSpace = 1,
    dataRow = 2,
};

// The row kind of a raw value; none for any other number.
std::optional<SSHOptionOutlineRowType> sshOptionOutlineRowType(int raw);

// One row of the outline: a group heading with its rows, an empty spacer, or one option with the profile's value.
struct SSHOptionOutlineViewItem
{
    QString title;
    SSHOptionOutlineRowType rowType = SSHOptionOutlineRowType::whiteSpace;
    std::vector<std::unique_ptr<SSHOptionOutlineViewItem>> children;
    // The catalogue entry of a data row; none for groups and spacers.
    std::optional<SSHClientConfig::Option> option;
    // The value exactly as the profile stores it; none when the profile does not set the option.
    std::optional<QString> optionValue;
    SSHOptionOutlineViewItem *parent = nullptr;

    // The value read as a signed decimal of 64 bits with nothing around it, 0 when it is not one; none without a
    // value. Writing a number stores its decimal text, writing none clears the value.
    std::optional<qint64> optionNumberValue() const;
    void setOptionNumberValue(std::optional<qint64> number);
    // The profile sets the option.
    bool isHighlighted() const { return optionValue.has_value(); }
};

// The outline of the advanced tab: the catalogue's groups, each with its options and a trailing spacer, below one
// spacer on top; columns Option and Value. Only the Value cell of an option row is editable, and the model never
// writes a profile itself: the tab stores an edit and then sets the row's value here.
class SSHOptionsModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Column { optionColumn = 0, valueColumn = 1, columnCount_ = 2 };
    enum Role {
        // The stored text, or an invalid QVariant without one.
        valueRole = Qt::UserRole + 1,
        // optionNumberValue(), or an invalid QVariant without a value.
        numberValueRole,
        highlightedRole,
        // SSHClientConfig::ValueType as an int; invalid for groups and spacers.
        optionTypeRole,
        // The candidate values (QStringList), empty for options without any.
        candidatesRole,
        strictRole,
        // SSHOptionOutlineRowType as an int.
        rowTypeRole,
    };

    static constexpr int groupRowHeight = 30;
    static constexpr int rowHeight = 20;

    explicit SSHOptionsModel(QObject *parent = nullptr);
    ~SSHOptionsModel() override;

    // Rebuilds every row from the catalogue (resets the model).
    void buildGroups(const SSHClientConfig &config);
    // Takes the value of every option row from the profile's options; rows whose value changed are announced, one
    // range per group.
    void refresh(Profile &profile);

    const std::vector<std::unique_ptr<SSHOptionOutlineViewItem>> &allGroupItems() const { return m_items; }
    SSHOptionOutlineViewItem *itemAt(const QModelIndex &index) const;
    QModelIndex indexOf(const SSHOptionOutlineViewItem *item, int column = optionColumn) const;
    // The option row of that name; none when no group shows it.
    QModelIndex indexOfOption(const QString &name, int column = optionColumn) const;
    // Sets one row's value and announces the row.
    void setOptionValue(const QModelIndex &index, const std::optional<QString> &value);

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    const std::vector<std::unique_ptr<SSHOptionOutlineViewItem>> &siblingsOf(const SSHOptionOutlineViewItem *item) const;

    std::vector<std::unique_ptr<SSHOptionOutlineViewItem>> m_items;
};

} // namespace tarn
