/*
 * Checks the table model base through LabelModel, a subclass that shows each item's display name
 * under a single role. Each case builds its items with item(), which saves them into a session
 * folder named after the test function. Several cases attach QAbstractItemModelTester, so every
 * insert, removal, reset and change report must also keep Qt's model rules. Signal spies count
 * modelCountChanged, dataChanged and modelReset, and file checks show whether a removal erased the
 * item's file. The items live in the fixture's vector rather than in the model, and init() empties
 * that vector before each case.
 */
#include "Datalayer/StandardModel.h"
#include "ModelTesting.h"
#include "TestItem.h"
#include "TestSession.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
// The base with one role: the item's display name.
class LabelModel : public StandardModel
{
public:
    using StandardModel::StandardModel;
    static constexpr int LabelRole = Qt::UserRole + 1;
    QVariant data(const QModelIndex& index, int role) const override
    {
        // An invalid index yields no item, so data() returns an empty QVariant for it rather than
        // asking itemAt for a row.
        Storable* item = index.isValid() ? itemAt(index.row()) : nullptr;
        // Every role other than LabelRole gives an invalid QVariant. getIndexOfValue relies on
        // this when it is handed an unknown role name.
        return item && role == LabelRole ? QVariant(item->displayName()) : QVariant();
    }
    // "Label" is the name that getIndexOfValue's role argument is matched against. Any other name
    // finds no role.
    QHash<int, QByteArray> roleNames() const override { return { { LabelRole, "Label" } }; }
};

QStringList labels(const StandardModel& model)
{
    // Reads the LabelRole text of every row in row order. Row order is what the comparisons below
    // check.
    return ModelTesting::columnTexts(model, LabelModel::LabelRole);
}
} // namespace

// The table model base: row bookkeeping, the item's file on removal, change reports and order.
class tst_StandardModel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void rowsFollowTheListUnderTester();
    void flatTable();
    void removeRow_data();
    void removeRow();
    void removeItemErasesAlsoWhenNotListed();
    void getIndexOfValue_data();
    void getIndexOfValue();
    void itemChangeReportsFirstRowOnce();
    void reorderOnChangeAlsoForUnlistedItem();
    void handedOverListStaysOwners();

private:
    // A saved item with that label and id.
    TestItem* item(const QString& label, quint64 id = 0);

    // Holds one session folder per test function, because init() appends the function name to this
    // path.
    QTemporaryDir tmp;
    // Owns every item created through item(). The items therefore stay alive after the local model
    // in each case is gone, until the next init() clears the vector.
    std::vector<std::unique_ptr<TestItem>> items;
};

void tst_StandardModel::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
}

void tst_StandardModel::init()
{
    items.clear();
    // Switching sessions per function keeps the saved files of one case out of another's folder.
    // The case fails here if the session cannot be used.
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction())));
}

TestItem* tst_StandardModel::item(const QString& label, quint64 id)
{
    items.push_back(std::make_unique<TestItem>());
    TestItem* created = items.back().get();
    created->label = label;
    // Without an explicit id, an item gets its 1-based position in the vector. In
    // rowsFollowTheListUnderTester, b, a, c and d therefore get ids 1, 2, 3 and 4, so every file
    // name in a case is distinct.
    created->setId(id ? id : items.size());
    // Every item has a file on disk, so removal cases can check whether that file was erased.
    created->saveToDiskImmediate();
    return created;
}

void tst_StandardModel::rowsFollowTheListUnderTester()
{
    LabelModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy count(&model, &StandardModel::modelCountChanged);
    TestItem* b = item("b");
    model.prependItem(item("a"));
    model.prependItem(b);
    model.prependItem(item("c"));
    // A null item is not listed: the next comparison still shows three rows.
    model.prependItem(nullptr);
    QCOMPARE(labels(model), QStringList({ "c", "b", "a" }));
    model.reorder();
    // The test expects reorder to leave this prepend order unchanged.
    QCOMPARE(labels(model), QStringList({ "c", "b", "a" }));
    model.prependItem(item("d"));
    model.reorder();
    QCOMPARE(labels(model), QStringList({ "d", "c", "b", "a" }));
    QVERIFY(model.removeRow(1));
    model.removeItem(b);
    QCOMPARE(labels(model), QStringList({ "d", "a" }));
    QCOMPARE(model.getCount(), 2);
    model.clear();
    QCOMPARE(model.rowCount(), 0);
    // The four real prepends (a, b, c, d) give four reports, and removeRow, removeItem and clear
    // add three more. The null prepend and the two reorders report no count change.
    QCOMPARE(count.count(), 4 + 3);
}

void tst_StandardModel::flatTable()
{
    LabelModel model;
    model.prependItem(item("a"));
    const QModelIndex row = model.index(0, 0);
    QVERIFY(row.isValid());
    // A valid row index has no children and no columns, so the model stays a flat one-column
    // table.
    QCOMPARE(model.rowCount(row), 0);
    QCOMPARE(model.columnCount(row), 0);
    QCOMPARE(model.columnCount(), 1);
}

void tst_StandardModel::removeRow_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("validParent");
    QTest::addColumn<bool>("removed");
    QTest::newRow("first row") << 0 << false << true;
    QTest::newRow("last row") << 1 << false << true;
    QTest::newRow("negative row refused") << -1 << false << false;
    // With two rows, row 2 is one past the end and is refused like -1.
    QTest::newRow("row equal to count refused") << 2 << false << false;
    // A valid parent means a child row, which a flat table does not have, so nothing is removed.
    QTest::newRow("child of a row refused") << 0 << true << false;
}

void tst_StandardModel::removeRow()
{
    QFETCH(int, row);
    QFETCH(bool, validParent);
    QFETCH(bool, removed);
    LabelModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    TestItem* second = item("second");
    TestItem* first = item("first");
    model.prependItem(second);
    model.prependItem(first);
    // The spy starts after both prepends, so only a removal's report is counted.
    QSignalSpy count(&model, &StandardModel::modelCountChanged);
    const QModelIndex parent = validParent ? model.index(0, 0) : QModelIndex();

    QCOMPARE(model.removeRow(row, parent), removed);

    QCOMPARE(model.rowCount(), removed ? 1 : 2);
    QCOMPARE(count.count(), removed ? 1 : 0);
    // Only the removed row's item loses its file. A refused call leaves both files in place.
    const bool firstErased = removed && row == 0;
    const bool secondErased = removed && row == 1;
    QCOMPARE(QFile::exists(first->getAbsoluteFileName()), !firstErased);
    QCOMPARE(QFile::exists(second->getAbsoluteFileName()), !secondErased);
}

void tst_StandardModel::removeItemErasesAlsoWhenNotListed()
{
    LabelModel model;
    model.prependItem(item("listed"));
    TestItem* stranger = item("stranger");
    QSignalSpy count(&model, &StandardModel::modelCountChanged);
    // The item is not in the list, so no row goes away, yet its file is still erased and one count
    // change is reported.
    model.removeItem(stranger);
    QCOMPARE(model.rowCount(), 1);
    QVERIFY(!QFile::exists(stranger->getAbsoluteFileName()));
    QCOMPARE(count.count(), 1);

    // With erasing turned off, removeItem drops the row but keeps the file.
    model.setEraseFileOnRemove(false);
    TestItem* kept = item("kept");
    model.prependItem(kept);
    model.removeItem(kept);
    QVERIFY(QFile::exists(kept->getAbsoluteFileName()));
}

void tst_StandardModel::getIndexOfValue_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("role");
    QTest::addColumn<int>("row");
    // Prepending x, y, x gives rows x(2), y(1), x(0) in the order 0:x, 1:y, 2:x. Both rows 0 and 2
    // match "x", and the later row, 2, is returned.
    QTest::newRow("two matches: the later row") << "x" << "Label" << 2;
    QTest::newRow("one match") << "y" << "Label" << 1;
    QTest::newRow("no match") << "z" << "Label" << -1;
    QTest::newRow("case-sensitive") << "X" << "Label" << -1;
    // An unknown role reads an invalid QVariant on every row, whose text is empty. The empty
    // search therefore matches all three rows, and the later-row rule picks row 2.
    QTest::newRow("unknown role: empty text matches the last row") << "" << "Nope" << 2;
    QTest::newRow("unknown role: other text matches nothing") << "x" << "Nope" << -1;
}

void tst_StandardModel::getIndexOfValue()
{
    QFETCH(QString, search);
    QFETCH(QString, role);
    QFETCH(int, row);
    LabelModel model;
    for (const char* label : { "x", "y", "x" })
        model.prependItem(item(label));
    QCOMPARE(model.getIndexOfValue(search, role), row);
}

void tst_StandardModel::itemChangeReportsFirstRowOnce()
{
    LabelModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    TestItem* twice = item("twice");
    model.prependItem(twice);
    model.prependItem(item("between"));
    // The same item now sits at rows 0 and 2, with "between" at row 1.
    model.prependItem(twice);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // A single change report is expected for row 0 only, with top-left equal to bottom-right and
    // an empty role list, even though the item is listed twice.
    emit twice->volatileChanged(twice);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 0);
    QCOMPARE(changed.at(0).at(1).toModelIndex(), changed.at(0).at(0).toModelIndex());
    QVERIFY(changed.at(0).at(2).value<QVector<int>>().isEmpty());
}

void tst_StandardModel::reorderOnChangeAlsoForUnlistedItem()
{
    LabelModel model;
    model.setReorder();
    TestItem* stranger = item("stranger");
    // The registered item is watched for changes but never listed as a row.
    model.registerItem(stranger);
    model.prependItem(item("a"));
    model.prependItem(item("b"));
    model.prependItem(item("a2"));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // With setReorder on, a persistent change of even an unlisted item resets the model instead of
    // reporting a row change. Afterwards the prepend order a2, b, a becomes b, a2, a.
    emit stranger->persistentChanged(stranger);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(reset.count(), 1);
    QCOMPARE(labels(model), QStringList({ "b", "a2", "a" }));
}

void tst_StandardModel::handedOverListStaysOwners()
{
    QList<Storable*> owned { item("a"), item("b") };
    LabelModel model(nullptr, false);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The model works on the caller's list itself: prepend and clear below change owned directly.
    model.setDataList(&owned);
    QCOMPARE(model.rowCount(), 2);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The items of a handed-over list are watched for changes as well, so a change at row 1 is
    // reported.
    emit owned.at(1)->volatileChanged(owned.at(1));
    QCOMPARE(changed.count(), 1);
    model.prependItem(item("c"));
    QCOMPARE(owned.size(), 3);
    model.clear();
    QVERIFY(owned.isEmpty());
}

QTEST_GUILESS_MAIN(tst_StandardModel)
#include "tst_standardmodel.moc"
