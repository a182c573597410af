/*
 * Qt Test suite that drives the mail window's two grids, messages in TDBGrid1 and addresses in
 * TDBGrid2, through simulated presses, moves, keys and header clicks. It then checks the selected
 * rows, the anchor bookmark, the previewed message, the popup shown and which popup commands are
 * enabled. The helper run turns a compact step string into calls of the window's mouse-button
 * handlers, and ints turns an expected comma list into row numbers for comparison. One Form1 is
 * started in initTestCase over a seeded mail home and master list, and each test begins by loading
 * a folder, so it starts from that folder's fresh state. Drag starts are observed by installing a
 * drag runner, which cleanup removes after each test.
 */
#include <QAction>
#include <QHeaderView>
#include <QDrag>
#include <QMenu>

#include "core/Conversions.h"
#include "core/TreeKeys.h"
#include "lists/Form4.h"
#include "platform/mail/send/Spooler.h"
#include "tests/mainwindow/Form1GridTestUtil.h"

using namespace gridtest;

namespace {
// "L0:2 L2:5 R0:3": button (L/R), shift state, row (0 is below the last row).
void run(Form1* f, bool messages, const QString& steps)
{
    // The grid is needed only to turn a row number into a y coordinate; the press itself goes to
    // the matching window handler.
    ui::DataGrid* g = messages ? f->TDBGrid1 : f->TDBGrid2;
    for (const QString& step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // L gives button 1 (left) and any other letter gives 2 (right).
        const int button = step.at(0) == QLatin1Char('L') ? 1 : 2;
        // Digit after the button: 0 plain, 1 Shift, 2 Ctrl, 3 both, as the test data uses them;
        // the colon at index 2 is skipped. "L2:5" gives button 1, shift 2, row 5.
        const int shift = step.mid(1, 1).toInt();
        const int row = step.mid(3).toInt();
        // Row 0 becomes a y far below any row, which is how the data presses on the empty area
        // under the last row; x stays at 300 for every step.
        const double y = row > 0 ? rowY(g, row) : 1e7;
        if (messages)
            f->TDBGrid1_MouseButton(button, shift, 300, y);
        else
            f->TDBGrid2_MouseButton(button, shift, 300, y);
    }
}

// Empty input gives an empty list because empty parts are skipped; "2,5,7" gives {2, 5, 7}.
QList<int> ints(const QString& s)
{
    QList<int> out;
    for (const QString& p : s.split(QLatin1Char(','), Qt::SkipEmptyParts)) out << p.toInt();
    return out;
}
} // namespace

class TestForm1Selection : public QObject {
    Q_OBJECT
    Form1* f = nullptr;
    // Tree keys looked up once in initTestCase and reused by every test.
    QString inbox, alpha, master;

    void showMessages()
    {
        // Another folder first, so the click below loads the Inbox afresh: row 1 selected, shown.
        click(f, master);
        click(f, inbox);
        roomy(f);
    }
    // Inbox is clicked first so that the click on key changes folder, and the address folder loads
    // afresh, as with showMessages.
    void showAddresses(const QString& key)
    {
        click(f, inbox);
        click(f, key);
        roomy(f);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The callback seeds the test home before the window starts; a null result fails the
        // QVERIFY below.
        f = start([](const QString& home) {
            // Nine Inbox messages, the count messageGrid checks before its row numbers are used.
            seedInbox(home, 9);
            // Two of one day and one of the day before, for the date sort's ties.
            writeMessage(home + "/Mail/Inbox/Days", 1, "A <a@example.org>", "Early same day", "Wed, 15 Nov 2023 08:00:00 +0000");
            writeMessage(home + "/Mail/Inbox/Days", 2, "B <b@example.org>", "Day before", "Tue, 14 Nov 2023 23:00:00 +0000");
            writeMessage(home + "/Mail/Inbox/Days", 3, "C <c@example.org>", "Late same day", "Wed, 15 Nov 2023 20:00:00 +0000");
            // Sent Items gets messages 2, 4, 6 and 8 with no sender and subjects "Sent n"; the
            // reload test relies on these four.
            for (int n : {2, 4, 6, 8}) writeMessage(home + "/Mail/Sent Items", n, QString(), QStringLiteral("Sent %1").arg(n));
        });
        QVERIFY(f);
        // Emails a1 to a9 get SortNames "Name 9" down to "Name 1", so name order runs opposite to
        // insertion order, which addressSort checks.
        for (int i = 1; i <= 9; ++i)
            sql(QStringLiteral("INSERT INTO MasterList (Email, SortName) VALUES ('a%1@example.org', 'Name %2')").arg(i).arg(10 - i));
        // A list folder used by addressPopupEnablement, whose members are added there.
        alpha = addListFolder(f, "alpha");
        inbox = keyOf(f, "Inbox");
        master = keyOf(f, "Master List");
        // An empty key means a folder was not found and every later click would miss.
        QVERIFY(!alpha.isEmpty() && !inbox.isEmpty() && !master.isEmpty());
    }
    void cleanupTestCase() { end(); }
    // Removes any drag runner a test installed, since those lambdas capture the test's locals by
    // reference and must not outlive it.
    void cleanup() { ui::DataGrid::SetDragRunner(nullptr); }

    void messageGrid_data()
    {
        QTest::addColumn<QString>("steps");
        // Expected selected rows, in the order selection() returns them, written as a comma list.
        QTest::addColumn<QString>("selected");
        // Expected LastMessageBookmark, the anchor that Shift presses extend from.
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("previewed");
        QTest::newRow("after load") << "" << "1" << 1 << 1;
        QTest::newRow("plain") << "L0:3" << "3" << 3 << 3;
        // L0:2 selects 2, Ctrl adds 5 and then 7, and the plain press on anchor 7 leaves {2, 5, 7}
        // in place.
        QTest::newRow("plain on anchor keeps Ctrl selection") << "L0:2 L2:5 L2:7 L0:7" << "2,5,7" << 7 << 7;
        QTest::newRow("Ctrl on a selected row keeps it") << "L0:2 L2:4 L2:2" << "2,4" << 2 << 2;
        QTest::newRow("Shift above anchor") << "L0:5 L1:2" << "2,3,4,5" << 2 << 2;
        // The first Shift press gives 2 to 5 with anchor 2; the second Shift press on 4 extends
        // from 2, giving 2, 3, 4 and anchor 4.
        QTest::newRow("second Shift from first Shift row") << "L0:5 L1:2 L1:4" << "2,3,4" << 4 << 4;
        QTest::newRow("Shift below anchor") << "L0:3 L1:6" << "3,4,5,6" << 6 << 6;
        QTest::newRow("right inside selection") << "L0:2 L2:3 R0:2" << "2,3" << 3 << 3;
        QTest::newRow("right outside selection") << "L0:2 L2:3 R0:6" << "6" << 6 << 6;
        // After row 4 is selected, plain, Ctrl and right presses below the last row each leave
        // selection, anchor and preview on 4.
        QTest::newRow("below last row") << "L0:4 L0:0 L2:0 R0:0" << "4" << 4 << 4;
        // A press with both Shift and Ctrl changes nothing.
        QTest::newRow("Shift and Ctrl together") << "L0:4 L3:7" << "4" << 4 << 4;
    }
    void messageGrid()
    {
        QFETCH(QString, steps);
        QFETCH(QString, selected);
        QFETCH(int, anchor);
        QFETCH(int, previewed);
        showMessages();
        // Confirms nine rows, so every row number in the data exists.
        QCOMPARE(f->xa->UpperBound(1), 9);
        // Cleared so the popup check below sees only a popup that these steps opened.
        f->LastPopup = nullptr;
        run(f, true, steps);
        QCOMPARE(selection(f->TDBGrid1), ints(selected));
        QCOMPARE(f->LastMessageBookmark.toInt(), anchor);
        QCOMPARE(previewedRow(f), previewed);
        // The popup is checked only when a right press happened and the last step landed on a row,
        // not below them; Properties is enabled only for a selection of at most one row.
        if (steps.contains(QLatin1Char('R')) && !steps.endsWith(QLatin1String(":0"))) {
            QCOMPARE(f->LastPopup, f->mnuEmailPop);
            QCOMPARE(f->mnuEmailPopProperties->isEnabled(), selection(f->TDBGrid1).size() <= 1);
        }
    }

    void addressGrid_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<int>("anchor");
        QTest::newRow("after load") << "" << "1" << 1;
        // Unlike the message grid, a plain press on the anchor of a Ctrl selection here cuts it
        // down to that row.
        QTest::newRow("plain on anchor reduces to it") << "L0:2 L2:5 L0:5" << "5" << 5;
        QTest::newRow("Ctrl adds, never removes") << "L0:2 L2:4 L2:2" << "2,4" << 2;
        QTest::newRow("Shift above anchor, then again") << "L0:5 L1:2 L1:4" << "2,3,4" << 4;
        QTest::newRow("right inside selection") << "L0:2 L2:3 R0:2" << "2,3" << 3;
        // The right press selects row 6 alone, but LastAddressBookmark stays at the earlier anchor
        // 2.
        QTest::newRow("right outside keeps the anchor") << "L0:2 R0:6" << "6" << 2;
        QTest::newRow("below last row") << "L0:4 L0:0" << "4" << 4;
    }
    void addressGrid()
    {
        QFETCH(QString, steps);
        QFETCH(QString, selected);
        QFETCH(int, anchor);
        showAddresses(master);
        // Nine rows, one for each MasterList record inserted in initTestCase.
        QCOMPARE(f->ex->UpperBound(1), 9);
        run(f, false, steps);
        QCOMPARE(selection(f->TDBGrid2), ints(selected));
        QCOMPARE(f->LastAddressBookmark.toInt(), anchor);
    }

    // Keys move the current row away from the selection: Properties opens the current row, the
    // selection's commands take the highlighted ones, and the row selectors' arrow shows which row
    // is current. A press on a row selector is a press on its row, by the window's rules.
    void theCurrentRowIsInSightApartFromTheSelection()
    {
        showAddresses(master);
        ui::DataGrid* g = f->TDBGrid2;
        QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::NoModifier, rowPoint(g, 1));
        // Three Down keys move the current row from 1 to 4 while the selection stays on row 1.
        for (int i = 0; i < 3; ++i) QTest::keyClick(g, Qt::Key_Down);
        QCOMPARE(selection(g), QList<int>{1});
        QCOMPARE(g->Bookmark().toInt(), 4);
        QHeaderView* selectors = g->verticalHeader();
        QVERIFY(selectors->isVisible());
        // A screenshot of the state is written; an empty result fails the test.
        QVERIFY(!testsupport::SaveShot(f, "current-row-apart").isEmpty());
        long shownRecID = -1;
        // Records the RecID the address dialog opens with and rejects it, so the test does not
        // wait on the dialog.
        scripted().dialogHandlers.insert(QStringLiteral("Form4"), [&](QDialog* d) {
            shownRecID = static_cast<Form4*>(d)->RecID;
            return int(QDialog::Rejected);
        });
        f->mnuBulkPopProperties_Click();
        // Column 4 holds the record id; Properties used current row 4, not selected row 1.
        QCOMPARE(shownRecID, long(Val(f->ex->Value(4, 4))));

        // Horizontal middle of the row selector strip, at the same y as the row.
        const auto selector = [&](int row) {
            return QPoint(selectors->width() / 2, rowPoint(g, row).y());
        };
        QTest::mouseClick(selectors->viewport(), Qt::LeftButton, Qt::NoModifier, selector(6));
        QCOMPARE(selection(g), QList<int>{6});
        QCOMPARE(g->Bookmark().toInt(), 6);
        // Shift on the selector of row 3 extends from the anchor 6 and moves both the anchor and
        // the current row to 3.
        QTest::mouseClick(selectors->viewport(), Qt::LeftButton, Qt::ShiftModifier, selector(3));
        QCOMPARE(selection(g), (QList<int>{3, 4, 5, 6}));
        QCOMPARE(f->LastAddressBookmark.toInt(), 3);
        QCOMPARE(g->Bookmark().toInt(), 3);
    }

    void addressPopupEnablement()
    {
        // Makes master records 1 and 2 members of alpha, so alpha shows two rows.
        sql(QStringLiteral("INSERT INTO ListMembers (MasterRecID, FolderRecID) VALUES (1, %1)").arg(FolderRecIDFromKey(alpha)));
        sql(QStringLiteral("INSERT INTO ListMembers (MasterRecID, FolderRecID) VALUES (2, %1)").arg(FolderRecIDFromKey(alpha)));
        struct Case {
            QString folder;
            QString steps;
            bool move;
            bool properties;
        };
        // Master List with one row: Move off, Properties on; alpha with one row: both on; alpha
        // with two rows selected: Move on, Properties off.
        for (const Case& c : {Case{master, "L0:1 R0:1", false, true}, Case{alpha, "L0:1 R0:1", true, true},
                              Case{alpha, "L0:1 L2:2 R0:2", true, false}}) {
            showAddresses(c.folder);
            f->LastPopup = nullptr;
            run(f, false, c.steps);
            QCOMPARE(f->LastPopup, f->mnuBulkPop);
            QCOMPARE(f->mnuBulkPopMove->isEnabled(), c.move);
            QCOMPARE(f->mnuBulkPopProperties->isEnabled(), c.properties);
            // Closes the popup before the next case opens it again.
            f->mnuBulkPop->hide();
        }
        // Removes the memberships so later tests see alpha empty.
        sql("DELETE FROM ListMembers");
    }

    // Real presses: the grid must leave selection to the window (a Ctrl press on a selected row
    // would otherwise take it out).
    void pressesReachTheHandlers()
    {
        showMessages();
        QTest::mouseClick(f->TDBGrid1->viewport(), Qt::LeftButton, Qt::NoModifier, rowPoint(f->TDBGrid1, 2));
        QTest::mouseClick(f->TDBGrid1->viewport(), Qt::LeftButton, Qt::ControlModifier, rowPoint(f->TDBGrid1, 4));
        // A real Ctrl press on a selected row leaves it selected and makes it the previewed row.
        QTest::mouseClick(f->TDBGrid1->viewport(), Qt::LeftButton, Qt::ControlModifier, rowPoint(f->TDBGrid1, 2));
        QCOMPARE(selection(f->TDBGrid1), (QList<int>{2, 4}));
        QCOMPARE(previewedRow(f), 2);
    }

    // A plain press on a row of a several-row selection keeps it while the button is down, as a
    // drag may follow; released without one, it selects that row alone. Moves of an earlier
    // press count nothing towards this one's drag.
    void plainClickInsideASelection_data()
    {
        QTest::addColumn<bool>("messages");
        QTest::newRow("messages") << true;
        QTest::newRow("addresses") << false;
    }
    void plainClickInsideASelection()
    {
        QFETCH(bool, messages);
        if (messages) showMessages();
        else showAddresses(master);
        ui::DataGrid* g = messages ? f->TDBGrid1 : f->TDBGrid2;
        QWidget* vp = g->viewport();
        // Counts drags that start; the runner returns IgnoreAction so no real drag loop runs.
        int drags = 0;
        ui::DataGrid::SetDragRunner([&](QDrag&) {
            ++drags;
            return Qt::IgnoreAction;
        });
        // One more than the moves made below: messages start a drag on the fifth move and
        // addresses on the tenth, as dragStart shows.
        const int moves = messages ? 5 : 10;
        QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, rowPoint(g, 2));
        QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier, rowPoint(g, 4));
        QTest::mousePress(vp, Qt::LeftButton, Qt::ControlModifier, rowPoint(g, 6));
        // Held under the drag threshold, so no drag starts here; these moves must also not add to
        // the next press's count.
        for (int i = 1; i < moves; ++i) QTest::mouseMove(vp, rowPoint(g, 6) + QPoint(i, 0));
        QTest::mouseRelease(vp, Qt::LeftButton, Qt::ControlModifier, rowPoint(g, 6));
        QCOMPARE(selection(g), (QList<int>{2, 4, 6}));

        const QPoint p = rowPoint(g, 4);
        QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, p);
        // The plain press on selected row 4 keeps the three-row selection while the button is
        // down.
        QCOMPARE(selection(g), (QList<int>{2, 4, 6}));
        QTest::mouseMove(vp, p + QPoint(2, 0));
        // The single move after this press stays below the threshold only because the earlier
        // moves do not carry over.
        QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, p + QPoint(2, 0));
        QCOMPARE(drags, 0);
        QCOMPARE(selection(g), QList<int>{4});
        QCOMPARE((messages ? f->LastMessageBookmark : f->LastAddressBookmark).toInt(), 4);
        if (messages) QCOMPARE(previewedRow(f), 4);
    }

    // A delivery run ends while a press on the selection is held: Sent Items is read again, in
    // the user's order, with one more message on top. The release selects the message pressed,
    // not the one that now stands under the pointer.
    void aReloadDuringAHeldPressSelectsThePressedMessage()
    {
        click(f, SentItemsNode);
        roomy(f);
        // Header click on the subject column, after which row 1 must hold "Sent 8".
        f->TDBGrid1_HeadClick(5);
        QCOMPARE(f->xa->Value(1, 5).toString(), QStringLiteral("Sent 8"));
        ui::DataGrid* g = f->TDBGrid1;
        QWidget* vp = g->viewport();
        QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, rowPoint(g, 1));
        QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier, rowPoint(g, 3));
        QCOMPARE(selection(g), (QList<int>{1, 3}));
        // Column 8 holds the entry id, compared below with CurrentMailItem.
        const QString pressed = f->xa->Value(1, 8).toString();
        const QPoint p = rowPoint(g, 1);
        QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, p);
        writeMessage(testsupport::TestHome::path() + "/Mail/Sent Items", 9, QString(), QStringLiteral("Sent 9"));
        // A finished delivery run while the press is held makes the window read Sent Items again.
        Q_EMIT OutlookApp->spooler()->runFinished(1, 0);
        QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, p);
        // Waits for the reload, which adds "Sent 9" as a fifth row.
        QTRY_COMPARE(f->xa->UpperBound(1), 5);
        QCOMPARE(f->xa->Value(1, 5).toString(), QStringLiteral("Sent 9"));
        QCOMPARE(selection(g).size(), 1);
        // The single selected row is the message originally pressed, found by its entry id and not
        // by its row number.
        QCOMPARE(f->xa->Value(selection(g).first(), 8).toString(), pressed);
        QCOMPARE(f->CurrentMailItem->EntryID(), pressed);
        QCOMPARE(f->xa->Value(f->LastMessageBookmark.toInt(), 8).toString(), pressed);
        // Deletes the last file in the default listing of the Sent Items cur directory, so later
        // loads see one message fewer.
        QFile::remove(QDir(testsupport::TestHome::path() + "/Mail/Sent Items/cur").entryInfoList(QDir::Files).last().filePath());
    }

    void dragStart_data()
    {
        QTest::addColumn<bool>("messages");
        QTest::addColumn<int>("moves");
        QTest::addColumn<bool>("pressBetween");
        QTest::addColumn<int>("drags");
        // Messages start a drag on the fifth move and addresses on the tenth; a press between
        // moves starts the count again, and ten message moves start two drags.
        QTest::newRow("messages 4") << true << 4 << false << 0;
        QTest::newRow("messages 5") << true << 5 << false << 1;
        QTest::newRow("messages 4, press, 4") << true << 8 << true << 0;
        QTest::newRow("addresses 9") << false << 9 << false << 0;
        QTest::newRow("addresses 10") << false << 10 << false << 1;
        QTest::newRow("messages 10: one drag per 5") << true << 10 << false << 2;
    }
    void dragStart()
    {
        QFETCH(bool, messages);
        QFETCH(int, moves);
        QFETCH(bool, pressBetween);
        QFETCH(int, drags);
        if (messages) showMessages();
        else showAddresses(master);
        ui::DataGrid* g = messages ? f->TDBGrid1 : f->TDBGrid2;
        // Selects row 3 and then Ctrl-adds row 1, the order the captured bookmarks must show.
        run(f, messages, "L0:3 L2:1");
        int started = 0;
        QVariant captured, source;
        ui::DataGrid::SetDragRunner([&](QDrag&) {
            ++started;
            captured = f->DragBookmarks;
            source = f->DragSource;
            return Qt::IgnoreAction;
        });
        for (int i = 1; i <= moves; ++i) {
            // For 8 moves the Ctrl press on selected row 1 falls after the fourth move, leaving 4
            // before and 4 after, neither enough for a drag.
            if (pressBetween && i == moves / 2 + 1) run(f, messages, "L2:1");
            // Button 1 is the left button held, with no modifier.
            if (messages) f->TDBGrid1_MouseMove(1, 0, 300, rowY(g, 1));
            else f->TDBGrid2_MouseMove(1, 0, 300, rowY(g, 1));
        }
        QCOMPARE(started, drags);
        if (drags > 0) {
            // The captured list starts with an invalid QVariant, then the selected bookmarks in
            // selection order, 3 then 1.
            QCOMPARE(captured, QVariant(QVariantList{QVariant(), 3, 1}));
            // DragSource is 0 for the message grid and 1 for the address grid.
            QCOMPARE(source.toInt(), messages ? 0 : 1);
            // The ended drag leaves nothing a later drop could act on.
            QVERIFY(!f->DragInProgress.toBool());
            QVERIFY(!f->DragBookmarks.isValid());
        }
    }

    void dragWithNothingSelected()
    {
        showMessages();
        // With nothing selected, a drag still starts after five moves.
        f->TDBGrid1->SelBookmarks().Clear();
        QVariant captured;
        ui::DataGrid::SetDragRunner([&](QDrag&) {
            captured = f->DragBookmarks;
            return Qt::IgnoreAction;
        });
        for (int i = 0; i < 5; ++i) f->TDBGrid1_MouseMove(1, 0, 300, rowY(f->TDBGrid1, 1));
        // Only the leading invalid entry is captured, as no bookmark is selected.
        QCOMPARE(captured, QVariant(QVariantList{QVariant()}));
        // Moves without the left button count nothing.
        int started = 0;
        ui::DataGrid::SetDragRunner([&](QDrag&) {
            ++started;
            return Qt::IgnoreAction;
        });
        // Button 0 means no button is down.
        for (int i = 0; i < 12; ++i) f->TDBGrid1_MouseMove(0, 0, 300, rowY(f->TDBGrid1, 1));
        QCOMPARE(started, 0);
    }

    void messageSort()
    {
        click(f, inbox);
        // Days is looked up after Inbox is opened.
        click(f, keyOf(f, "Days"));
        roomy(f);
        auto subjects = [this] {
            QStringList out;
            // Column 5 is the subject.
            for (int r = 1; r <= f->xa->UpperBound(1); ++r) out << f->xa->Value(r, 5).toString();
            return out;
        };
        const QStringList loaded = subjects();
        // The loaded order matches date order: the day before first, then the two messages of the
        // later day.
        QCOMPARE(loaded, (QStringList{"Day before", "Early same day", "Late same day"}));
        // Flag columns sort nothing.
        for (int c : {0, 1, 2, 3, 7}) f->TDBGrid1_HeadClick(c);
        QCOMPARE(subjects(), loaded);
        // Each entry of MessageSortState belongs to one sort column (4, 5, 6); flag-column clicks
        // leave all three at 1.
        QCOMPARE(f->MessageSortState, (QVariantList{1, 1, 1}));

        struct Step {
            int col;
            QStringList order;
            QVariantList flags;
        };
        // Dates compare by day: the two of one day keep their order either way.
        const QList<Step> steps = {
            {6, {"Early same day", "Late same day", "Day before"}, {0, 0, 0}},
            {6, {"Day before", "Early same day", "Late same day"}, {0, 0, 1}},
            {5, {"Day before", "Early same day", "Late same day"}, {0, 1, 0}},
            {5, {"Late same day", "Early same day", "Day before"}, {0, 0, 0}},
            {4, {"Early same day", "Day before", "Late same day"}, {1, 0, 0}},
            {4, {"Late same day", "Day before", "Early same day"}, {0, 0, 0}},
        };
        // Each click flips its own flag and sets the other two to 0; the new value 1 sorts
        // ascending and 0 descending. Column 6 starts at 1, so its first click sorts descending
        // (0) and its second ascending (1).
        for (const Step& s : steps) {
            // A two-row selection is made first to show that a sort resets it to row 1.
            run(f, true, "L0:2 L2:3");
            f->TDBGrid1_HeadClick(s.col);
            QCOMPARE(subjects(), s.order);
            QCOMPARE(f->MessageSortState, s.flags);
            // The first row is selected and is the one previewed.
            QCOMPARE(selection(f->TDBGrid1), QList<int>{1});
            QCOMPARE(f->LastMessageBookmark.toInt(), 1);
            QCOMPARE(previewedRow(f), 1);
            QCOMPARE(f->CurrentMailItem->EntryID(), f->xa->Value(1, 8).toString());
        }
    }

    void addressSort()
    {
        showAddresses(master);
        auto column = [this](int c) {
            QStringList out;
            for (int r = 1; r <= f->ex->UpperBound(1); ++r) out << f->ex->Value(r, c).toString();
            return out;
        };
        const QStringList loaded = column(1);
        // Columns 0 and 4 do not sort the address grid.
        f->TDBGrid2_HeadClick(0);
        f->TDBGrid2_HeadClick(4);
        QCOMPARE(column(1), loaded);
        QStringList sorted = loaded;
        std::sort(sorted.begin(), sorted.end());
        run(f, false, "L0:4 L2:5");
        // Column 1 starts at flag 1, so this first click sorts descending, sets the flag to 0 and
        // resets the selection to row 1.
        f->TDBGrid2_HeadClick(1);
        QCOMPARE(column(1), QStringList(sorted.rbegin(), sorted.rend()));
        QCOMPARE(f->AddressSortState, (QVariantList{0, 0, 0}));
        QCOMPARE(selection(f->TDBGrid2), QList<int>{1});
        QCOMPARE(f->LastAddressBookmark.toInt(), 1);
        // Column 2's flag was reset to 0, so this click sorts ascending and "Name 1" comes first.
        f->TDBGrid2_HeadClick(2);
        QCOMPARE(column(2).first(), QStringLiteral("Name 1"));
        QCOMPARE(f->AddressSortState, (QVariantList{0, 1, 0}));
        // A reload starts the flags again.
        showAddresses(master);
        // Reloading the folder puts every flag back to 1.
        QCOMPARE(f->AddressSortState, (QVariantList{1, 1, 1}));
    }

    void doubleClick()
    {
        showMessages();
        // The message has gone from the store: nothing happens.
        const QString id = f->xa->Value(1, 8).toString();
        // The item resolves while its file is still in the store.
        QVERIFY(MAPINameSpace->GetItemFromID(id));
        QDir cur(testsupport::TestHome::path() + "/Mail/Inbox/cur");
        const QStringList files = cur.entryList(QDir::Files, QDir::Name);
        // Moves the first file of Inbox's cur directory out of it; the double-click must then do
        // nothing.
        QVERIFY(QFile::rename(cur.filePath(files.first()), testsupport::TestHome::path() + "/gone"));
        f->TDBGrid1->SetBookmark(1);
        f->TDBGrid1_DblClick();
        // Puts the file back so later tests find Inbox complete.
        QVERIFY(QFile::rename(testsupport::TestHome::path() + "/gone", cur.filePath(files.first())));
        // On an address row it opens the address editor for that row.
        showAddresses(master);
        // Clears earlier records so dialogsShown lists only this double-click's dialogs.
        scripted().clear();
        long shownRecID = -1;
        scripted().dialogHandlers.insert(QStringLiteral("Form4"), [&](QDialog* d) {
            shownRecID = static_cast<Form4*>(d)->RecID;
            return int(QDialog::Rejected);
        });
        f->TDBGrid2->SetBookmark(2);
        f->TDBGrid2_DblClick();
        QCOMPARE(scripted().dialogsShown, QStringList{QStringLiteral("Form4")});
        // Column 4 holds the record id of address row 2, the row double-clicked.
        QCOMPARE(shownRecID, long(Val(f->ex->Value(2, 4))));
    }
};

FERROWYN_TEST_MAIN(TestForm1Selection)
#include "tst_Form1Selection.moc"
