#include "TarnTunnel/editor/ForwardingCellDelegate.h"
#include "TarnTunnel/editor/ForwardingRows.h"
#include "TarnTunnel/editor/ForwardingTableModel.h"
#include "TarnTunnel/editor/ForwardingTableView.h"

#include "MiscWidgets/PasteboardTypes.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMimeData>
#include <QStyle>
#include <QTest>

#include <memory>

using namespace tarn;
using namespace tarn::testing;

namespace {

using Model = ForwardingTableModel;

struct Values
{
    ForwardingType type = ForwardingType::local;
    bool enabled = true;
    QString bindAddress;
    qint32 bindPort = 0;
    QString targetAddress;
    qint32 targetPort = 0;
};

void apply(Forwarding &forwarding, const Values &values)
{
    forwarding.setType(values.type);
    forwarding.setEnabled(values.enabled);
    forwarding.setBindAddress(values.bindAddress);
    forwarding.setBindPort(values.bindPort);
    forwarding.setTargetAddress(values.targetAddress);
    forwarding.setTargetPort(values.targetPort);
}

class ForwardingRowsTest : public ProfileStoreTest
{
protected:
    ForwardingRowsTest()
        : context(stack().newContext())
    {
        profile = addProfile(QStringLiteral("web"), QStringLiteral("example.org"), context.get());
    }

    Forwarding *add(const Values &values, qint16 priority = 0)
    {
        Forwarding *forwarding = addForwarding(profile, priority);
        apply(*forwarding, values);
        return forwarding;
    }

    // A model over the profile with `count` forwardings, bind ports 1001, 1002, ... in order.
    std::unique_ptr<Model> modelWith(int count)
    {
        for (int i = 0; i < count; ++i)
            add({ForwardingType::local, true, {}, 1001 + i, QStringLiteral("h"), 80}, qint16(i));
        context->processPendingChanges();
        auto model = std::make_unique<Model>();
        model->setProfile(profile, context.get());
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
        return model;
    }

    static QList<int> bindPorts(const Model &model)
    {
        QList<int> ports;
        for (const Forwarding *forwarding : model.forwardings())
            ports.append(forwarding->bindPort() - 1001);
        return ports;
    }

    std::shared_ptr<ostore::Context> context;
    Profile *profile = nullptr;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

} // namespace

TEST_F(ForwardingRowsTest, ValidationMarksTheFieldsSshWouldRefuse)
{
    using T = ForwardingType;
    const QString h = QStringLiteral("localhost");
    struct Case
    {
        const char *name;
        Values values;
        ForwardingMarks expected; // bind port, target address, target port, valid
    };
    const Case cases[] = {
        {"new forwarding", {}, {false, false, false, false}},
        {"complete local", {T::local, true, u"127.0.0.1"_qs, 8080, h, 80}, {true, true, true, true}},
        {"ports 1 and 65535", {T::local, true, {}, 1, h, 65535}, {true, true, true, true}},
        {"bind port 65536", {T::local, true, {}, 65536, h, 80}, {false, true, true, false}},
        {"bind port -1", {T::local, true, {}, -1, h, 80}, {false, true, true, false}},
        {"target port 0", {T::local, true, {}, 8080, h, 0}, {true, true, false, false}},
        {"bind socket path with port 0", {T::local, true, u"/tmp/tunnel.sock"_qs, 0, h, 80}, {true, true, true, true}},
        {"target ~/ socket with port 0", {T::local, true, {}, 8080, u"~/sock"_qs, 0}, {true, true, true, true}},
        {"target ~sock is a host", {T::local, true, {}, 8080, u"~sock"_qs, 0}, {true, true, false, false}},
        {"target ~ is a host", {T::local, true, {}, 8080, u"~"_qs, 0}, {true, true, false, false}},
        {"empty target address", {T::local, true, {}, 8080, {}, 80}, {true, false, true, false}},
        {"remote without target", {T::remote, true, {}, 9000, {}, 0}, {true, true, true, true}},
        {"remote without target, bind 0", {T::remote, true, {}, 0, {}, 0}, {false, true, true, true}},
        {"remote db with target port 0", {T::remote, true, {}, 9000, u"db"_qs, 0}, {true, true, false, false}},
        {"remote with target, bind 0", {T::remote, true, {}, 0, u"db"_qs, 5432}, {false, true, true, false}},
        {"dynamic 1080", {T::dynamic, true, {}, 1080, {}, 0}, {true, true, true, true}},
        {"dynamic 0", {T::dynamic, true, {}, 0, {}, 0}, {false, true, true, false}},
        {"dynamic 70000", {T::dynamic, true, {}, 70000, {}, 0}, {false, true, true, false}},
        {"dynamic socket path with 0", {T::dynamic, true, u"/tmp/socks.sock"_qs, 0, {}, 0}, {true, true, true, true}},
        {"disabled and empty", {T::local, false, {}, 0, {}, 0}, {true, true, true, true}},
    };
    Forwarding *forwarding = add({});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        apply(*forwarding, c.values);
        const ForwardingMarks marks = validateForwarding(*forwarding);
        EXPECT_EQ(marks.bindPortOK, c.expected.bindPortOK);
        EXPECT_EQ(marks.targetAddressOK, c.expected.targetAddressOK);
        EXPECT_EQ(marks.targetPortOK, c.expected.targetPortOK);
        EXPECT_EQ(marks.valid, c.expected.valid);
    }
}

TEST_F(ForwardingRowsTest, SocketPathsHideTheirPortAndDynamicHidesTheTargetSide)
{
    using T = ForwardingType;
    struct Case
    {
        const char *name;
        Values values;
        bool bindPortHidden;
        bool targetHidden; // address, arrow and port
        bool targetPortHidden;
    };
    const Case cases[] = {
        {"plain local", {T::local, true, u"127.0.0.1"_qs, 8080, u"h"_qs, 80}, false, false, false},
        {"socket bind", {T::local, true, u"/tmp/tunnel.sock"_qs, 0, u"h"_qs, 80}, true, false, false},
        {"socket target", {T::remote, true, {}, 8080, u"~/sock"_qs, 0}, false, false, true},
        {"tilde host target", {T::local, true, {}, 8080, u"~sock"_qs, 0}, false, false, false},
        {"dynamic", {T::dynamic, true, {}, 1080, u"h"_qs, 80}, false, true, true},
        {"dynamic with a socket-like bind", {T::dynamic, true, u"/tmp/socks.sock"_qs, 0, {}, 0}, false, true, true},
    };
    for (const Case &c : cases)
        add(c.values);
    context->processPendingChanges();
    Model model;
    model.setProfile(profile, context.get());
    ForwardingTableView view;
    view.setForwardingModel(&model);
    ASSERT_EQ(model.rowCount(), int(std::size(cases)));
    for (int row = 0; row < model.rowCount(); ++row) {
        // Equal priorities: find each case by its values.
        const Forwarding *forwarding = model.forwardingAt(row);
        const auto it = std::find_if(std::begin(cases), std::end(cases), [&](const Case &c) {
            return c.values.type == T(forwarding->type()) && c.values.bindAddress == forwarding->bindAddress()
                && c.values.targetAddress == forwarding->targetAddress();
        });
        ASSERT_NE(it, std::end(cases));
        SCOPED_TRACE(it->name);
        const auto hidden = [&](int column) { return model.index(row, column).data(Model::hiddenRole).toBool(); };
        EXPECT_EQ(hidden(Model::bindPortColumn), it->bindPortHidden);
        EXPECT_EQ(hidden(Model::targetAddressColumn), it->targetHidden);
        EXPECT_EQ(hidden(Model::arrowColumn), it->targetHidden);
        EXPECT_EQ(hidden(Model::targetPortColumn), it->targetPortHidden);
        EXPECT_EQ(model.index(row, Model::arrowColumn).data(Qt::DecorationRole).isNull(), it->targetHidden);
        EXPECT_EQ(view.columnSpan(row, Model::bindAddressColumn), it->bindPortHidden ? 2 : 1);
        EXPECT_EQ(view.columnSpan(row, Model::targetAddressColumn), it->targetPortHidden && !it->targetHidden ? 2 : 1);
        EXPECT_EQ(model.index(row, Model::uuidRole).data(Model::uuidRole).toUuid(), QUuid());
        EXPECT_EQ(model.index(row, Model::noteColumn).data(Model::uuidRole).toUuid(), forwarding->uuid());
    }

    // Typing a socket path spans at once; a type change to dynamic shows the bind port again.
    const QModelIndex plainBind = model.index(model.rowOf(model.forwardingAt(0)->uuid()), Model::bindAddressColumn);
    ASSERT_TRUE(model.setData(plainBind, u"~/x.sock"_qs));
    EXPECT_TRUE(plainBind.siblingAtColumn(Model::bindPortColumn).data(Model::hiddenRole).toBool());
    EXPECT_EQ(view.columnSpan(plainBind.row(), Model::bindAddressColumn), 2);
    ASSERT_TRUE(model.setData(plainBind.siblingAtColumn(Model::typeColumn), int(T::dynamic)));
    EXPECT_FALSE(plainBind.siblingAtColumn(Model::bindPortColumn).data(Model::hiddenRole).toBool());
    EXPECT_EQ(view.columnSpan(plainBind.row(), Model::bindAddressColumn), 1);
    ASSERT_TRUE(model.setData(plainBind, u"/run/socks.sock"_qs));
    EXPECT_TRUE(plainBind.siblingAtColumn(Model::bindPortColumn).data(Model::hiddenRole).toBool());
}

TEST_F(ForwardingRowsTest, ReadOnlyTablesOfferNoEditorsNoEnableBoxAndTheTypeAsText)
{
    add({ForwardingType::remote, true, {}, 9000, u"db"_qs, 5432});
    context->processPendingChanges();
    Model model;
    model.setProfile(profile, context.get(), true);
    model.setEditable(false);
    ForwardingTableView view;
    view.setForwardingModel(&model);
    EXPECT_TRUE(view.isColumnHidden(Model::enabledColumn));
    EXPECT_EQ(view.selectionMode(), QAbstractItemView::NoSelection);
    for (int column = 0; column < model.columnCount(); ++column) {
        EXPECT_FALSE(model.flags(model.index(0, column)) & Qt::ItemIsEditable) << column;
        EXPECT_FALSE(model.setData(model.index(0, column), u"1"_qs)) << column;
    }
    EXPECT_EQ(model.index(0, Model::typeColumn).data().toString(), u"Remote"_qs);
    ForwardingCellDelegate delegate;
    QWidget parent;
    EXPECT_EQ(delegate.createEditor(&parent, {}, model.index(0, Model::bindAddressColumn)), nullptr);
}

TEST_F(ForwardingRowsTest, KeystrokesInTheCellEditorsClearTheirOwnMarks)
{
    struct Case
    {
        const char *name;
        int column;
        // Bind port, target address, target port marked after the edit.
        bool bindPort, targetAddress, targetPort;
    };
    const Case cases[] = {
        {"typing a bind port clears its mark", Model::bindPortColumn, false, true, true},
        {"typing a target port clears its mark", Model::targetPortColumn, true, true, false},
        {"typing a target address clears its mark", Model::targetAddressColumn, true, false, true},
        {"typing a bind address clears nothing", Model::bindAddressColumn, true, true, true},
        {"a type change clears all three", Model::typeColumn, false, false, false},
        {"unticking Enabled clears all three", Model::enabledColumn, false, false, false},
    };
    auto model = modelWith(0);
    add({});
    context->processPendingChanges();
    ForwardingTableView view;
    view.setForwardingModel(model.get());
    view.resize(900, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        apply(*model->forwardingAt(0), {});
        ASSERT_EQ(model->validateRows(), 0);
        const QModelIndex index = model->index(0, c.column);
        if (c.column == Model::enabledColumn) {
            // The space bar toggles the check box of the current cell, as a click does.
            view.setCurrentIndex(index);
            view.setFocus();
            QTest::keyClick(&view, Qt::Key_Space);
            EXPECT_FALSE(model->forwardingAt(0)->enabled());
        } else {
            view.setCurrentIndex(index);
            view.edit(index);
            QWidget *editor = view.indexWidget(index);
            ASSERT_NE(editor, nullptr);
            if (auto *box = qobject_cast<QComboBox *>(editor)) {
                box->setFocus();
                QTest::keyClick(box, Qt::Key_Down);
                EXPECT_EQ(model->forwardingAt(0)->type(), qint16(ForwardingType::remote));
            } else {
                auto *edit = qobject_cast<QLineEdit *>(editor);
                ASSERT_NE(edit, nullptr);
                QTest::keyClicks(edit, u"2"_qs);
            }
            view.commitOpenEditor();
        }
        const auto marked = [&](int column) { return model->index(0, column).data(Model::markRole).toBool(); };
        EXPECT_EQ(marked(Model::bindPortColumn), c.bindPort);
        EXPECT_EQ(marked(Model::targetAddressColumn), c.targetAddress);
        EXPECT_EQ(marked(Model::targetPortColumn), c.targetPort);
        model->forwardingAt(0)->setEnabled(true);
        model->forwardingAt(0)->setType(ForwardingType::local);
    }
}

TEST_F(ForwardingRowsTest, PortEditorsTakeFiveDigitsAndAnEmptyFieldStoresZero)
{
    auto model = modelWith(1);
    ForwardingTableView view;
    view.setForwardingModel(model.get());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QModelIndex port = model->index(0, Model::bindPortColumn);
    view.setCurrentIndex(port);
    view.edit(port);
    auto *edit = qobject_cast<QLineEdit *>(view.indexWidget(port));
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    QTest::keyClicks(edit, u"7a0-0000"_qs);
    EXPECT_EQ(edit->text(), u"70000"_qs);
    // Out of range is kept as typed and left to validation.
    EXPECT_EQ(model->forwardingAt(0)->bindPort(), 70000);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(model->forwardingAt(0)->bindPort(), 0);
    view.commitOpenEditor();
    EXPECT_EQ(model->validateRows(), 0);
}

TEST_F(ForwardingRowsTest, TypingASocketPathGrowsTheOpenEditorOverThePortsCell)
{
    auto model = modelWith(1);
    ForwardingTableView view;
    view.setForwardingModel(model.get());
    view.resize(900, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QModelIndex bind = model->index(0, Model::bindAddressColumn);
    const int oneCell = view.visualRect(bind).width();
    view.setCurrentIndex(bind);
    view.edit(bind);
    auto *edit = qobject_cast<QLineEdit *>(view.indexWidget(bind));
    ASSERT_NE(edit, nullptr);
    // Opaque: the cell's own text, painted below, never shows beside what is typed.
    EXPECT_TRUE(edit->autoFillBackground());
    edit->selectAll();
    QTest::keyClicks(edit, u"/run/tunnel.sock"_qs);
    ASSERT_EQ(view.columnSpan(0, Model::bindAddressColumn), 2);
    EXPECT_GT(view.visualRect(bind).width(), oneCell);
    EXPECT_EQ(edit->geometry().left(), view.visualRect(bind).left() + 1);
    EXPECT_EQ(edit->geometry().right(), view.visualRect(bind).right() - 1);
    // Back to a host: one cell again.
    edit->selectAll();
    QTest::keyClicks(edit, u"localhost"_qs);
    ASSERT_EQ(view.columnSpan(0, Model::bindAddressColumn), 1);
    EXPECT_EQ(edit->geometry().right(), view.visualRect(bind).right() - 1);
    view.commitOpenEditor();
}

TEST_F(ForwardingRowsTest, AMarkedFiveDigitPortShowsItsDigitsBesideTheMark)
{
    auto model = modelWith(1);
    model->forwardingAt(0)->setBindPort(65536);
    ASSERT_EQ(model->validateRows(), 0);
    ForwardingTableView view;
    view.setForwardingModel(model.get());
    view.resize(900, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    for (const int column : {int(Model::bindPortColumn), int(Model::targetPortColumn)}) {
        SCOPED_TRACE(column);
        const QRect cell = view.visualRect(model->index(0, column));
        const QRect text = ForwardingCellDelegate::textArea(cell, true);
        const QRect mark = ForwardingCellDelegate::markArea(cell);
        EXPECT_FALSE(text.intersects(mark));
        EXPECT_TRUE(cell.contains(mark));
        // The digits with the margins the style gives an item's text.
        const int margin = view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
        EXPECT_GE(text.width(), view.fontMetrics().horizontalAdvance(u"65536"_qs) + 2 * margin);
    }
}

TEST(MoveRows, MovesTheRowsAsOneBlockToTheDropLine)
{
    struct Case
    {
        const char *name;
        QList<int> sources;
        int destination;
        bool moved;
        std::vector<int> order;
    };
    const Case cases[] = {
        {"0 and 1 above 3", {0, 1}, 3, true, {2, 0, 1, 3}},
        {"3 above 0", {3}, 0, true, {3, 0, 1, 2}},
        {"1 above 2 stays", {1}, 2, true, {0, 1, 2, 3}},
        {"0 to the end", {0}, 4, true, {1, 2, 3, 0}},
        {"source out of range", {4}, 0, false, {0, 1, 2, 3}},
        {"negative source", {-1}, 0, false, {0, 1, 2, 3}},
        {"destination out of range", {0}, 5, false, {0, 1, 2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> list = {0, 1, 2, 3};
        EXPECT_EQ(moveRows(list, c.sources, c.destination), c.moved);
        EXPECT_EQ(list, c.order);
    }
}

TEST_F(ForwardingRowsTest, OnlyThisTablesOwnRowsDropAndTheMovedRowsStaySelected)
{
    auto model = modelWith(4);
    ForwardingTableView view;
    view.setForwardingModel(model.get());
    const auto payload = [&](const QString &source, const QJsonArray &rows) {
        auto *data = new QMimeData;
        data->setData(PasteboardType::forwardingRows,
                      QJsonDocument(QJsonObject{{u"source"_qs, source}, {u"rows"_qs, rows}}).toJson());
        return std::unique_ptr<QMimeData>(data);
    };
    struct Refused
    {
        const char *name;
        std::unique_ptr<QMimeData> data;
    };
    std::vector<Refused> refused;
    refused.push_back({"foreign token", payload(u"someone-else"_qs, {0})});
    refused.push_back({"missing type", std::make_unique<QMimeData>()});
    refused.push_back({"row out of range", payload(model->dragToken(), {0, 4})});
    refused.push_back({"negative row", payload(model->dragToken(), {-1})});
    refused.push_back({"duplicate rows", payload(model->dragToken(), {1, 1})});
    refused.push_back({"empty list", payload(model->dragToken(), {})});
    refused.push_back({"not a number", payload(model->dragToken(), {u"1"_qs})});
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_FALSE(model->canDropMimeData(r.data.get(), Qt::MoveAction, 0, 0, {}));
        EXPECT_FALSE(model->dropMimeData(r.data.get(), Qt::MoveAction, 0, 0, {}));
        context->processPendingChanges();
        EXPECT_EQ(bindPorts(*model), (QList<int>{0, 1, 2, 3}));
    }

    // The model's own payload of rows 0 and 1, dropped on the line above row 3.
    const std::unique_ptr<QMimeData> own(model->mimeData({model->index(1, 2), model->index(0, 1), model->index(1, 3)}));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(QJsonDocument::fromJson(own->data(PasteboardType::forwardingRows))[u"rows"_qs].toArray(),
              (QJsonArray{0, 1}));
    ASSERT_TRUE(model->dropMimeData(own.get(), Qt::MoveAction, 3, 0, {}));
    EXPECT_EQ(bindPorts(*model), (QList<int>{2, 0, 1, 3}));
    QList<int> priorities;
    for (const Forwarding *forwarding : model->forwardings())
        priorities.append(forwarding->priority());
    EXPECT_EQ(priorities, (QList<int>{0, 1, 2, 3}));
    QList<int> selected;
    for (const QModelIndex &index : view.selectionModel()->selectedRows())
        selected.append(index.row());
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, (QList<int>{1, 2}));

    // Dropped onto row 0: lands above it.
    const std::unique_ptr<QMimeData> last(model->mimeData({model->index(3, 0)}));
    ASSERT_TRUE(model->dropMimeData(last.get(), Qt::MoveAction, -1, -1, model->index(0, 2)));
    EXPECT_EQ(bindPorts(*model), (QList<int>{3, 2, 0, 1}));
}

TEST_F(ForwardingRowsTest, NewAndDuplicateStopAtTheRowLimitSoPrioritiesNeverWrap)
{
    EXPECT_EQ(Model().rowLimit(), 32768);
    auto model = modelWith(3);
    model->setRowLimit(4);
    ASSERT_NE(model->insertNewForwarding(3), nullptr);
    EXPECT_EQ(model->insertNewForwarding(0), nullptr);
    EXPECT_EQ(model->duplicateForwarding(0), nullptr);
    EXPECT_EQ(model->rowCount(), 4);
    model->setRowLimit(100000);
    EXPECT_EQ(model->rowLimit(), 32768);
}
