/*
 * Qt Test cases for the profile editor (Form9), the profile list (Form8) and the profile chooser
 * (Form10). They drive the dialogs through their click handlers, grid setters and simulated input,
 * then check the stored Profiles and ProfileDetails rows with SQL helpers. Before each test, init
 * builds a home with an Archive mail folder and a Customers list folder. scripted() supplies
 * queued answers for message boxes and per-class handlers for nested dialogs. It also records the
 * boxes, dialogs and pointers shown, and the tests assert against those records.
 */
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>

#include "core/FieldVocabulary.h"
#include "lists/Form2.h"
#include "profiles/Form10.h"
#include "profiles/Form8.h"
#include "profiles/Form9.h"
#include "platform/ui/WindowPlacement.h"
#include "tests/profiles/ProfilesTestUtil.h"

using namespace profiletest;

namespace {

// Returns the item texts in row order, keeping duplicates, so whole list contents can be compared
// at once.
QStringList listTexts(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

// Makes each matching item current in turn, so with duplicate texts the last match ends up
// current; if nothing matches, the current row is left alone.
void selectText(QListWidget* list, const QString& text)
{
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == text) list->setCurrentRow(i);
}

// The stored presets of a profile as "Sequence:type/id=value", in Sequence order.
QStringList presets(qint64 profile)
{
    db::Statement st = DBConnection().Prepare(
        "SELECT Sequence, FieldType, FieldID, FieldValue FROM ProfileDetails WHERE ProfileRecID = ? ORDER BY Sequence");
    st.Bind(0, profile);
    st.Exec();
    QStringList out;
    // Ordering by Sequence makes the result independent of insert order; a row with Sequence 2,
    // FieldType 0, FieldID 8 and FieldValue Rome becomes "2:0/8=Rome".
    while (st.Next())
        out << QStringLiteral("%1:%2/%3=%4").arg(st.Value(0).toInt()).arg(st.Value(1).toInt()).arg(st.Value(2).toInt()).arg(st.Value(3).toString());
    return out;
}

// Fills one DetailRows row: column 0 the field name, 1 the value, 2 the field ID, 3 the field
// type. The arguments come in a different order, so setRow(d, 1, "$LAST", 4, 0, "Lee") is stored
// as "1:0/4=Lee".
void setRow(Form9& d, int row, const QString& name, int id, int type, const QString& v)
{
    d.DetailRows->SetValue(row, 0, name);
    d.DetailRows->SetValue(row, 1, v);
    d.DetailRows->SetValue(row, 2, id);
    d.DetailRows->SetValue(row, 3, type);
}

// Compares trimmed text because folder entries are indented three spaces per tree level; returns
// -1 when absent, which setCurrentIndex treats as no selection.
int comboIndex(QComboBox* box, const QString& text)
{
    for (int i = 0; i < box->count(); ++i)
        if (box->itemText(i).trimmed() == text) return i;
    return -1;
}

} // namespace

class TestProfileEditor : public QObject {
    Q_OBJECT
    Form1* f = nullptr;
    // RecID of the Customers list folder that init adds, expected as TargetDravonelFolderID
    // wherever a profile targets it.
    qint64 customers = 0;

private Q_SLOTS:
    // Runs before every test function; the start callback prepares the mail directory under the
    // given home path, and the counts the tests check assume that each test begins with no
    // profiles.
    void init()
    {
        f = start([](const QString& home) { maildir(home + "/Mail/Archive"); });
        QVERIFY(f);
        // addListFolder returns a folder key; FolderRecIDFromKey turns it into the numeric ID that
        // profiles store.
        customers = FolderRecIDFromKey(addListFolder(f, "Customers"));
    }
    void cleanupTestCase() { end(); }

    void newProfileBesideAStaleMarkerRow()
    {
        // A row left with the insert marker must not be taken for the new profile.
        sql("INSERT INTO Profiles (Description, Status, TargetDravonelFolderID) VALUES ('Other', 0, 7)");
        // With a single row in the table this is the 'Other' profile; it must come through the
        // save unchanged and differ from the id the editor assigns.
        const qint64 other = value("SELECT RecID FROM Profiles").toLongLong();

        Form9 d;
        d.LoadProfile();
        QCOMPARE(d.windowTitle(), QString("Profile"));
        // A blank profile's detail grid has rows numbered up to 37.
        QCOMPARE(d.DetailRows->UpperBound(1), 37);
        d.Text1->setText("Welcome");
        d.Combo1->setCurrentIndex(comboIndex(d.Combo1, "Archive"));
        d.Combo2->setCurrentIndex(comboIndex(d.Combo2, "Customers"));
        // Index 0 of each combo is the blank entry, so both indexes above 0 show that real folders
        // were found.
        QVERIFY(d.Combo1->currentIndex() > 0 && d.Combo2->currentIndex() > 0);
        // Blank rows between presets are passed over; a value without a field is kept.
        setRow(d, 1, "$LAST", 4, 0, "Lee");
        setRow(d, 4, "", 0, 0, "orphan value");
        // Grid rows 1, 4 and 9 are stored as Sequences 1, 2 and 3: numbering is packed, not taken
        // from the grid row.
        setRow(d, 9, "$DISABLED", 1, 0, "CHECKED");
        QVERIFY(d.SaveProfile());
        const qint64 id = d.CurrentProfileRecID();
        QVERIFY(id > 0 && id != other);

        QCOMPARE(value("SELECT Description || '|' || Status || '|' || TargetDravonelFolderID FROM Profiles WHERE RecID = " +
                       QString::number(other)).toString(),
                 QString("Other|0|7"));
        // The seeded row has Status 0; a profile saved by the editor is stored with Status 1.
        QCOMPARE(value("SELECT Status FROM Profiles WHERE RecID = " + QString::number(id)).toInt(), 1);
        QCOMPARE(value("SELECT TargetDravonelFolderID FROM Profiles WHERE RecID = " + QString::number(id)).toLongLong(), customers);
        const QString archive = keyOf(f, "Archive");
        // The mail target is stored as the folder's key string, while the list target is stored as
        // a numeric RecID.
        QCOMPARE(value("SELECT TargetEmailFolderEntryID FROM Profiles WHERE RecID = " + QString::number(id)).toString(), archive);
        QCOMPARE(presets(id), (QStringList{"1:0/4=Lee", "2:0/0=orphan value", "3:0/1=CHECKED"}));
        // A successful save raises no message box.
        QVERIFY(scripted().boxes.isEmpty());
    }

    // Folders made after the tree was read are listed under their own parents, in the tree's
    // order; two folders of one name are each listed where they are, and the one picked is the
    // one shown.
    void targetListsFollowTheTree()
    {
        // Selects the parent in a Form2 tree, names the folder and clicks Command1, then returns
        // the key of the node selected in f's tree, which the test uses as the new folder's key.
        const auto addFolder = [&](const QString& parentKey, const QString& name) {
            Form2 add;
            add.TreeView1->Nodes(parentKey)->SetSelected(true);
            add.Text1->setText(name);
            add.Command1_Click();
            return f->TreeView1->SelectedItem()->Key();
        };
        // Adding a list folder this way reads the whole tree again; the dialog adds one node.
        const QString dues = addListFolder(f, "Dues >= 25");
        const QString summer = addListFolder(f, QString::fromUtf8("Très été"));
        const QString inbox = keyOf(f, "Inbox"), archive = keyOf(f, "Archive");
        const QString club = addFolder(inbox, "Club");
        const QString archivedClub = addFolder(archive, "Club");
        const QString sub = addFolder(dues, "SubOfDues");

        Form9 d;
        d.LoadProfile();
        QStringList mail, lists;
        // Each entry is flattened to "text=data" so that the indentation, the name and the stored
        // data are checked together.
        for (int i = 0; i < d.Combo1->count(); ++i)
            mail << d.Combo1->itemText(i) + "=" + d.Combo1->itemData(i).toString();
        for (int i = 0; i < d.Combo2->count(); ++i)
            lists << d.Combo2->itemText(i) + "=" + d.Combo2->itemData(i).toString();
        // Three spaces per level: entry(2, "Club", k) gives six spaces, then "Club=" and k.
        const auto entry = [](int depth, const QString& name, const QString& key) {
            return QString(3 * depth, QLatin1Char(' ')) + name + "=" + key;
        };
        // List-folder entries carry the numeric RecID as data rather than the key.
        const auto listEntry = [&](int depth, const QString& name, const QString& key) {
            return entry(depth, name, QString::number(FolderRecIDFromKey(key)));
        };
        // The mail list starts with an entry whose text and data are both empty, then follows tree
        // order, so the two Club folders sit at index 3 under Inbox and at index 9 under Archive.
        QCOMPARE(mail, (QStringList{"=", entry(0, "Personal Folders", keyOf(f, "Personal Folders")), entry(1, "Inbox", inbox),
                                    entry(2, "Club", club), entry(1, "Outbox", keyOf(f, "Outbox")),
                                    entry(1, "Sent Items", keyOf(f, "Sent Items")), entry(1, "Deleted Items", keyOf(f, "Deleted Items")),
                                    entry(1, "Drafts", keyOf(f, "Drafts")), entry(1, "Archive", archive),
                                    entry(2, "Club", archivedClub)}));
        // The list-folder combo starts with a blank entry whose data is 0; SubOfDues sits at index
        // 4, nested under "Dues >= 25".
        QCOMPARE(lists, (QStringList{"=0", listEntry(0, "Master List", keyOf(f, "Master List")),
                                     listEntry(1, "Customers", ListFolderKey(customers)), listEntry(1, "Dues >= 25", dues),
                                     listEntry(2, "SubOfDues", sub), listEntry(1, QString::fromUtf8("Très été"), summer)}));

        // The entry picked is the folder saved, and shown again when the profile is opened.
        d.Text1->setText("Club members");
        // Index 3 is the Club under Inbox (0 blank, 1 Personal Folders, 2 Inbox), not the Club
        // under Archive.
        d.Combo1->setCurrentIndex(3);
        d.Combo2->setCurrentIndex(4);
        QVERIFY(d.SaveProfile());
        const QString id = QString::number(d.CurrentProfileRecID());
        // The saved key must be the Inbox Club's, which shows that a duplicate name is resolved by
        // position rather than by text.
        QCOMPARE(value("SELECT TargetEmailFolderEntryID FROM Profiles WHERE RecID = " + id).toString(), club);
        QCOMPARE(value("SELECT TargetDravonelFolderID FROM Profiles WHERE RecID = " + id).toLongLong(), qint64(FolderRecIDFromKey(sub)));
        Form9 e;
        // Reopening must select the same indexes, so the saved key and ID map back to the same
        // entries.
        e.LoadProfile(d.CurrentProfileRecID());
        QCOMPARE(e.Combo1->currentIndex(), 3);
        QCOMPARE(e.Combo2->currentIndex(), 4);
    }

    void saveReloadAndEdit()
    {
        // Presets are given as {type, id, value}, and the last argument is the list-folder target.
        const qint64 id = addProfile("Edit me", {{0, 4, "Lee"}, {2, 3, "CHECKED"}, {0, 8, "Rome"}}, customers);
        Form9 d;
        d.LoadProfile(id);
        QCOMPARE(d.Text1->text(), QString("Edit me"));
        QCOMPARE(d.Combo2->currentText().trimmed(), QString("Customers"));
        // No mail target was stored, so the blank entry is selected.
        QCOMPARE(d.Combo1->currentIndex(), 0);
        QCOMPARE(d.DetailRows->Value(1, 0).toString(), QString("$LAST"));
        // A check field without a caption loads with a blank name and keeps its reference.
        QCOMPARE(d.DetailRows->Value(2, 0).toString(), QString());
        // The reference survives without a caption: column 2 keeps ID 3 and column 3 keeps type 2.
        QCOMPARE(d.DetailRows->Value(2, 2).toInt(), 3);
        QCOMPARE(d.DetailRows->Value(2, 3).toInt(), 2);
        QCOMPARE(d.DetailRows->Value(3, 1).toString(), QString("Rome"));

        // The first row cleared: the others move up one place and the last place goes.
        setRow(d, 1, "", 0, 0, "");
        d.Text1->setText("Edited");
        QVERIFY(d.SaveProfile());
        // Saving a loaded profile updates it under the same RecID instead of inserting another
        // row.
        QCOMPARE(d.CurrentProfileRecID(), id);
        // The stored presets "1:0/4=Lee", "2:2/3=CHECKED" and "3:0/8=Rome" lose Lee, and the rest
        // are renumbered 1 and 2.
        QCOMPARE(presets(id), (QStringList{"1:2/3=CHECKED", "2:0/8=Rome"}));
        QCOMPARE(value("SELECT COUNT(*) FROM Profiles").toInt(), 1);
        QCOMPARE(value("SELECT Description FROM Profiles").toString(), QString("Edited"));

        // Grid rows selected by their row selectors and deleted: exactly those go, 37 rows stay.
        Form9 e;
        e.LoadProfile(id);
        // After the reload, row 1 is CHECKED and row 2 is Rome; rows 3 and 5 now get Oslo and 999.
        setRow(e, 3, "$CITY", 8, 0, "Oslo");
        setRow(e, 5, "$ZIP", 11, 0, "999");
        e.show();
        QHeaderView* selectors = e.TDBGrid1->verticalHeader();
        QVERIFY(selectors->isVisible());
        // Selector sections count from 0 while grid rows count from 1, so sections 1 and 4 select
        // rows 2 (Rome) and 5 (999), as the next check confirms.
        QTest::mouseClick(selectors->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(selectors->width() / 2, selectors->sectionViewportPosition(1) + selectors->sectionSize(1) / 2));
        // Holding Control adds the second row to the selection instead of replacing it.
        QTest::mouseClick(selectors->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          QPoint(selectors->width() / 2, selectors->sectionViewportPosition(4) + selectors->sectionSize(4) / 2));
        QCOMPARE(selection(e.TDBGrid1), (QList<int>{2, 5}));
        // The first delete is answered No and removes nothing. The second click has no queued
        // answer and goes ahead, as the checks after it show.
        scripted().boxAnswers.enqueue(ui::vbNo);
        e.Command3_Click();
        QCOMPARE(e.DetailRows->Value(2, 1).toString(), QString("Rome"));
        e.Command3_Click();
        QCOMPARE(scripted().boxes.last().prompt, QString("Confirm Deleting Selected Records?"));
        QCOMPARE(scripted().boxes.last().style, int(ui::vbYesNo + ui::vbQuestion));
        QCOMPARE(e.DetailRows->UpperBound(1), 37);
        // With rows 2 and 5 gone, Oslo moves up from row 3 to row 2, and the grid still ends at
        // row 37.
        QCOMPARE(e.DetailRows->Value(2, 1).toString(), QString("Oslo"));
        QVERIFY(e.TDBGrid1->SelBookmarks().Count() == 0);
        // Nothing is written until Apply.
        QCOMPARE(presets(id), (QStringList{"1:2/3=CHECKED", "2:0/8=Rome"}));
        // Command1 saves and then accepts the dialog.
        e.Command1_Click();
        QCOMPARE(presets(id), (QStringList{"1:2/3=CHECKED", "2:0/8=Oslo"}));
        QCOMPARE(e.result(), int(QDialog::Accepted));
    }

    void refusedSaveChangesNothing()
    {
        // This trigger makes every preset insert fail, so the save breaks after the profile row
        // would have been written. The zero count below shows that the profile row is not kept
        // either.
        sql("CREATE TRIGGER refuse BEFORE INSERT ON ProfileDetails BEGIN SELECT RAISE(ABORT, 'presets refused'); END");
        Form9 d;
        d.LoadProfile();
        d.Text1->setText("Never");
        setRow(d, 1, "$CITY", 8, 0, "Rome");
        d.Command1_Click();
        QCOMPARE(d.result(), int(QDialog::Rejected));
        // After a failed first save the dialog still has no RecID, so the later retry saves it as
        // a new profile.
        QCOMPARE(d.CurrentProfileRecID(), qint64(0));
        QCOMPARE(value("SELECT COUNT(*) FROM Profiles").toInt(), 0);
        QCOMPARE(scripted().boxes.size(), 1);
        // A single critical box reports the failure, with the database's own error text after the
        // fixed prefix.
        QVERIFY(scripted().lastPrompt().startsWith("Error Saving Profile.  "));
        QVERIFY(scripted().lastPrompt().contains("presets refused"));
        QCOMPARE(scripted().boxes.last().style, int(ui::vbCritical));

        // An existing profile keeps its name when its new preset is refused.
        const qint64 id = addProfile("Kept", {});
        Form9 e;
        e.LoadProfile(id);
        e.Text1->setText("Renamed");
        setRow(e, 1, "$CITY", 8, 0, "Rome");
        QVERIFY(!e.SaveProfile());
        QCOMPARE(value("SELECT Description FROM Profiles WHERE RecID = " + QString::number(id)).toString(), QString("Kept"));

        sql("DROP TRIGGER refuse");
        // The same dialog saves once the trigger is gone, so its earlier failure left it usable.
        QVERIFY(d.SaveProfile());
        QCOMPARE(presets(d.CurrentProfileRecID()), QStringList{"1:0/8=Rome"});

        // A blank name is refused before anything is read or written.
        scripted().clear();
        Form9 blank;
        blank.LoadProfile();
        // A name made only of spaces counts as blank.
        blank.Text1->setText("   ");
        QVERIFY(!blank.SaveProfile());
        QCOMPARE(scripted().lastPrompt(), QString("Error Saving Profile.  No Profile Name Specified."));
    }

    // A profile that could not be read is not there to save: Apply and Delete must not write over it.
    void unreadableProfileIsNotWrittenOver_data()
    {
        // Each row names a table that is renamed away while the editor loads and restored before
        // Apply and Delete are tried.
        QTest::addColumn<QString>("table");
        QTest::newRow("its presets") << "ProfileDetails";
        QTest::newRow("its row") << "Profiles";
        // Without the captions a preset that clears a custom field would look blank and be dropped.
        QTest::newRow("the custom-field captions") << "Config";
    }
    void unreadableProfileIsNotWrittenOver()
    {
        QFETCH(QString, table);
        // Giving combo2 the caption Since makes the preset {1, 2, ""} refer to a named custom
        // field, even though its value is empty.
        sql("INSERT INTO Config (combo2) VALUES ('Since')");
        const qint64 id = addProfile("Kept", {{0, 4, "Lee"}, {1, 2, ""}, {0, 8, "Rome"}}, customers);
        Form8 list;
        list.List1->setCurrentRow(0);
        // The rename breaks the load. The handler restores the table first, so a write that does
        // not happen must be the editor refusing, not a missing table.
        sql(QStringLiteral("ALTER TABLE %1 RENAME TO %1Away").arg(table));
        bool applyEnabled = true, deleteEnabled = true;
        int result = -1;
        // Form8 opens the editor through this handler, which records the two button states and
        // then tries to save and delete anyway.
        scripted().dialogHandlers["Form9"] = [&](QDialog* dlg) {
            auto* e = static_cast<Form9*>(dlg);
            sql(QStringLiteral("ALTER TABLE %1Away RENAME TO %1").arg(table));
            applyEnabled = e->Command1->isEnabled();
            deleteEnabled = e->Command3->isEnabled();
            e->Text1->setText("Renamed");
            e->Command1_Click();
            e->Command3_Click();
            result = e->result();
            return result;
        };
        list.Command1_Click();
        QCOMPARE(scripted().dialogsShown, QStringList{"Form9"});
        // The read error is the only box: the Apply and Delete clicks add none.
        QCOMPARE(scripted().boxes.size(), 1);
        QVERIFY(scripted().lastPrompt().startsWith("The profile could not be read.\n"));
        QCOMPARE(scripted().boxes.last().style, int(ui::vbCritical));
        QVERIFY(!applyEnabled);
        QVERIFY(!deleteEnabled);
        QCOMPARE(result, int(QDialog::Rejected));
        QCOMPARE(value("SELECT Description FROM Profiles").toString(), QString("Kept"));
        QCOMPARE(value("SELECT COUNT(*) FROM Profiles").toInt(), 1);
        // The empty-valued preset is still present, together with the other two, in its original
        // position.
        QCOMPARE(presets(id), (QStringList{"1:0/4=Lee", "2:1/2=", "3:0/8=Rome"}));
    }

    void profileListAddModifyDelete()
    {
        addProfile("beta", {{0, 8, "Rome"}});
        addProfile("Alpha", {});
        addProfile("beta", {});
        Form8 d;
        QCOMPARE(d.windowTitle(), QString("Add/Modify Profile"));
        // Profiles are listed by name with duplicates kept, and nothing is selected at first.
        QCOMPARE(listTexts(d.List1), (QStringList{"Alpha", "beta", "beta"}));
        QVERIFY(d.List1->selectedItems().isEmpty());

        // Modify with nothing selected does nothing.
        d.Command1_Click();
        QVERIFY(scripted().dialogsShown.isEmpty());

        // Add New: the editor for a blank profile; its Apply refills this list.
        scripted().dialogHandlers["Form9"] = [](QDialog* dlg) {
            auto* e = static_cast<Form9*>(dlg);
            // Rejects unless the editor opened in Mode 0 with no RecID and an empty name, which
            // checks that Add New gives a blank profile.
            if (e->Mode != 0 || e->CurrentProfileRecID() != 0 || !e->Text1->text().isEmpty()) return int(QDialog::Rejected);
            e->Text1->setText("Gamma");
            e->Command1_Click();
            return e->result();
        };
        d.CommandAddNew_Click();
        QCOMPARE(listTexts(d.List1), (QStringList{"Alpha", "beta", "beta", "Gamma"}));

        // Two profiles of one name each open their own row; the first one is deleted whole.
        d.List1->setCurrentRow(1);
        // SelectedProfile gives the RecID of the current row; row 1 is the first beta, the one
        // with the Rome preset.
        const qint64 first = SelectedProfile(*d.List1);
        qint64 opened = 0;
        scripted().dialogHandlers["Form9"] = [&](QDialog* dlg) {
            auto* e = static_cast<Form9*>(dlg);
            opened = e->CurrentProfileRecID();
            e->Command3_Click();
            return e->result();
        };
        // Double-clicking opens the selected profile in the same way as Modify.
        d.List1_DblClick();
        QCOMPARE(opened, first);
        QCOMPARE(scripted().lastPrompt(), QString("Confirm Deleting Current Profile?"));
        QCOMPARE(listTexts(d.List1), (QStringList{"Alpha", "beta", "Gamma"}));
        QCOMPARE(value("SELECT COUNT(*) FROM Profiles WHERE RecID = " + QString::number(first)).toInt(), 0);
        // No preset rows remain, so the Rome preset of the deleted beta went with it.
        QCOMPARE(value("SELECT COUNT(*) FROM ProfileDetails").toInt(), 0);

        // A profile never saved cannot be deleted.
        Form9 e;
        // Loading without an id leaves RecID 0, so Delete has nothing stored to remove.
        e.LoadProfile();
        e.Command3_Click();
        QCOMPARE(scripted().lastPrompt(), QString("Cannot Delete Profile.  It Has Not Yet Been Saved."));
    }

    void fieldListWithAndWithoutConfig()
    {
        {
            Form9 d;
            QCOMPARE(d.FieldList->UpperBound(1), 19);  // the blank entry, 17 standard fields, the empty end row
            QCOMPARE(d.FieldList->Value(2, 0).toString(), QString("$DISABLED"));
            QCOMPARE(d.FieldList->Value(13, 0).toString(), QString("WEBSITE"));
            // Field list rows are not field IDs: row 13 shows WEBSITE, but ID 13 of type 0 names
            // $EMAIL; an uncaptioned custom field has no name.
            QCOMPARE(d.GetFieldName(13, 0), QString("$EMAIL"));
            QCOMPARE(d.GetFieldName(3, 2), QString());
        }
        // Three captions add three entries (19 to 22). combo5 holds only spaces and is left out;
        // combo2, chk3 and chkHot1 map to ID 2 type 1, ID 3 type 2 and ID 1 type 3.
        sql("INSERT INTO Config (combo2, chk3, chkHot1, combo5) VALUES ('Since', 'VIP', 'Hot', '  ')");
        Form9 d;
        QCOMPARE(d.FieldList->UpperBound(1), 22);
        QStringList names;
        for (int r = 1; r <= 5; ++r) names << d.FieldList->Value(r, 0).toString();
        // Custom captions come right after the blank entry, ahead of the standard fields.
        QCOMPARE(names, (QStringList{"", "Since", "VIP", "Hot", "$DISABLED"}));
        QCOMPARE(d.GetFieldName(2, 1), QString("Since"));
        QCOMPARE(d.GetFieldName(3, 2), QString("VIP"));
        QCOMPARE(d.GetFieldName(1, 3), QString("Hot"));

        // Picking a field fills its reference and keeps the value; the blank entry clears it.
        d.LoadProfile();
        // Row 1 is made current so the drop-down pick applies to it.
        d.TDBGrid1->SetBookmark(1);
        d.DetailRows->SetValue(1, 1, "kept");
        // Picking list row 3 (VIP) sets ID 3 and type 2, and the typed value stays.
        d.TDBDropDown1_ItemPicked(3);
        QCOMPARE(d.DetailRows->Value(1, 2).toInt(), 3);
        QCOMPARE(d.DetailRows->Value(1, 3).toInt(), 2);
        QCOMPARE(d.DetailRows->Value(1, 1).toString(), QString("kept"));
        // Picking the blank entry resets the value and the type.
        d.TDBDropDown1_ItemPicked(1);
        QCOMPARE(d.DetailRows->Value(1, 1).toString(), QString());
        QCOMPARE(d.DetailRows->Value(1, 3).toInt(), 0);
    }

    void valueDropDown_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("id");
        QTest::addColumn<QStringList>("values");
        const QStringList check{"CHECKED", "UNCHECKED"};
        QTest::newRow("Disabled") << 0 << 1 << check;
        QTest::newRow("standard") << 0 << 8 << QStringList();
        QTest::newRow("check") << 2 << 4 << check;
        QTest::newRow("hot check") << 3 << 0 << check;
        // Combo values are sorted without regard to case (apple, Mango, pear) rather than kept in
        // FieldIDX order (pear, apple, Mango).
        QTest::newRow("combo") << 1 << 2 << QStringList{"apple", "Mango", "pear"};
        // Field 3 has no ConfigCombo rows; the 'other' row belongs to field 4, which the check
        // case shows is ignored for check fields.
        QTest::newRow("empty combo") << 1 << 3 << QStringList();
    }
    void valueDropDown()
    {
        QFETCH(int, type);
        QFETCH(int, id);
        QFETCH(QStringList, values);
        sql("INSERT INTO ConfigCombo (FieldID, FieldIDX, FieldValue) VALUES (2, 1, 'pear'), (2, 2, 'apple'), (2, 3, 'Mango'), "
            "(4, 1, 'other')");
        Form9 d;
        d.LoadProfile();
        setRow(d, 2, "x", id, type, QString());
        d.TDBGrid1->SetBookmark(2);
        // Clicking the value cell's button fills ValueList for the current row's field.
        d.TDBGrid1_ButtonClick(1);
        QStringList got;
        // An expected empty list means the loop must not run, which needs UpperBound to be below
        // LowerBound.
        for (int r = d.ValueList->LowerBound(1); r <= d.ValueList->UpperBound(1); ++r) got << d.ValueList->Value(r, 0).toString();
        QCOMPARE(got, values);
    }

    // A stored value and a value picked from a long list show whole, beside the list's button;
    // the window widens within the screen rather than the grid scroll sideways.
    void valuesShowWhole()
    {
        const QString picked = QStringLiteral("Mountains, moorland and the Western Highlands");
        sql("INSERT INTO Config (combo2) VALUES ('Region')");
        sql(QStringLiteral("INSERT INTO ConfigCombo (FieldID, FieldIDX, FieldValue) VALUES (2, 1, '%1')").arg(picked));
        const qint64 id = addProfile("Regions", {{1, 2, QStringLiteral("West Coast and Islands")}});
        Form9 d;
        d.LoadProfile(id);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        ui::DataGrid* g = d.TDBGrid1;
        // The 16 spare pixels leave room for the list's button beside the text.
        const auto shownWhole = [g] { return static_cast<QAbstractItemView*>(g)->sizeHintForColumn(1) + 16 <= g->columnWidth(1); };
        QVERIFY(shownWhole());
        setRow(d, 2, "Region", 2, 1, QString());
        g->SetBookmark(2);
        g->SetCol(1);
        // Row 2 is set to combo field 2, so F4 on its value cell opens the value drop-down.
        QTest::keyClick(g, Qt::Key_F4);
        QVERIFY(d.TDBDropDown2->IsOpen());
        d.TDBDropDown2->List().SetBookmark(1);
        // Return takes the bookmarked row 1, the long value, into the cell.
        QTest::keyClick(&d.TDBDropDown2->List(), Qt::Key_Return);
        QCOMPARE(d.DetailRows->Value(2, 1).toString(), picked);
        // Lets the pending resize run before the column is measured again.
        QApplication::processEvents();
        QVERIFY(shownWhole());
        // A scroll maximum of 0 means the grid needs no sideways scrolling, and the window frame
        // must stay within the screen.
        QCOMPARE(g->horizontalScrollBar()->maximum(), 0);
        QVERIFY(ui::ScreenArea(d).contains(d.frameGeometry()));
    }

    void fieldCellTakesNoTypingAndValueKeepsLongText()
    {
        const QString longValue = QString(40, QLatin1Char('v'));
        // The 40-character preset is loaded into row 1, so row 2 is empty.
        const qint64 id = addProfile("Long", {{1, 0, longValue}});
        Form9 d;
        d.LoadProfile(id);
        d.show();
        d.TDBGrid1->setFocus();
        d.TDBGrid1->SetBookmark(2);
        d.TDBGrid1->SetCol(0);
        // Typing into the field-name column leaves it empty; the name can only be set by choosing
        // a field.
        QTest::keyClicks(d.TDBGrid1, "abc");
        d.TDBGrid1->Update();
        QCOMPARE(d.DetailRows->Value(2, 0).toString(), QString());
        d.TDBGrid1->SetCol(1);
        // The key 't' opens the editor and becomes its first character, so 30 characters are typed
        // in all and 25 are kept.
        QTest::keyClick(d.TDBGrid1, 't');
        auto* editor = d.TDBGrid1->findChild<QLineEdit*>();
        QVERIFY(editor);
        QTest::keyClicks(editor, QString(29, QLatin1Char('t')));
        // Typing stops at 25 characters; the longer stored value is saved whole.
        QVERIFY(d.SaveProfile());
        QCOMPARE(d.DetailRows->Value(2, 1).toString(), QString(25, QLatin1Char('t')));
        // The editor's limit does not cut the stored 40-character value; the new row is saved with
        // type 0 and ID 0.
        QCOMPARE(presets(id), (QStringList{"1:1/0=" + longValue, "2:0/0=" + QString(25, QLatin1Char('t'))}));
    }

    void chooserNewProfileAndInvalidSelection()
    {
        Form10 d;
        QCOMPARE(d.windowTitle(), QString("Profile Select"));
        // The button has no caption, yet clicking it below opens the editor.
        QVERIFY(d.Command3->text().isEmpty());
        QCOMPARE(d.List1->count(), 0);
        d.Command1_Click();
        QCOMPARE(scripted().lastPrompt(), QString("Cannot Process Profile.  Invalid Selection."));
        QCOMPARE(scripted().boxes.last().style, int(ui::vbCritical));
        d.List1_DblClick();
        // Double-clicking an empty list raises no further box and leaves the chooser rejected.
        QCOMPARE(scripted().boxes.size(), 1);
        QCOMPARE(d.result(), int(QDialog::Rejected));

        addProfile("Zulu", {});
        scripted().dialogHandlers["Form9"] = [](QDialog* dlg) {
            auto* e = static_cast<Form9*>(dlg);
            // The chooser must open the editor in Mode 1, or this handler refuses.
            if (e->Mode != 1) return int(QDialog::Rejected);
            e->Text1->setText("Alpha");
            e->Command1_Click();
            return e->result();
        };
        d.Command3_Click();
        QCOMPARE(listTexts(d.List1), (QStringList{"Alpha", "Zulu"}));
        // After the editor saves, the chooser is refilled and the new profile is made current.
        QCOMPARE(d.List1->currentRow(), 0);
        QCOMPARE(SelectedProfile(*d.List1), value("SELECT RecID FROM Profiles WHERE Description = 'Alpha'").toLongLong());

        // The editor opened from the profile list afterwards refreshes that list, not the chooser.
        Form8 list;
        selectText(list.List1, "Zulu");
        scripted().dialogHandlers["Form9"] = [](QDialog* dlg) {
            auto* e = static_cast<Form9*>(dlg);
            e->Text1->setText("Yankee");
            e->Command1_Click();
            return e->result();
        };
        list.Command1_Click();
        QCOMPARE(listTexts(list.List1), (QStringList{"Alpha", "Yankee"}));
        // Zulu became Yankee in the profile list, but the chooser still shows its earlier
        // contents.
        QCOMPARE(listTexts(d.List1), (QStringList{"Alpha", "Zulu"}));
    }

    void setupMenuOpensTheProfileList()
    {
        addProfile("Only", {});
        QStringList seen;
        scripted().dialogHandlers["Form8"] = [&](QDialog* dlg) {
            seen = listTexts(static_cast<Form8*>(dlg)->List1);
            return int(QDialog::Rejected);
        };
        // Clears the pointer history so its first entry comes from this menu action, which must
        // show the hourglass.
        scripted().pointerHistory.clear();
        f->mnuSetupProfiles->trigger();
        QCOMPARE(scripted().dialogsShown, QStringList{"Form8"});
        QCOMPARE(seen, QStringList{"Only"});
        QCOMPARE(scripted().pointerHistory.value(0), int(ui::vbHourglass));
    }
};

// Expands to this test's main; the moc include supplies the meta-object code for a Q_OBJECT class
// declared in a .cpp file.
FERROWYN_TEST_MAIN(TestProfileEditor)
#include "tst_ProfileEditor.moc"
