/*
 * A Properties dialog for one Master List address. The contact tab holds sixteen text boxes driven
 * by kContactFields and six "hot" check boxes. The custom tab holds fifteen combo boxes and
 * fifteen check boxes, each labelled or disabled from the config table, and the history tab holds
 * list membership and two message grids. The constructor builds the widgets and runs Form_Load,
 * which reads the configuration and can throw when a query fails. LoadData then fills the boxes
 * from the MasterList row named by Mode, eMailPrime and RecID, so those are set before it runs; a
 * missing row makes the address new. Command1_Click checks the address, updates or inserts the row
 * in one transaction, and then refreshes the main window's address grid.
 */
#include "lists/Form4.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <stdexcept>

#include "core/Conversions.h"
#include "core/FormUtilities.h"
#include "core/Globals.h"
#include "core/SQLStatement.h"
#include "core/TreeKeys.h"
#include "core/ValueRules.h"
#include "mainwindow/Form1.h"
#include "platform/db/Connection.h"
#include "platform/db/Recordset.h"
#include "platform/mail/send/Outgoing.h"
#include "platform/ui/UiServices.h"
#include "profiles/AddressImport.h"

namespace {

// One contact text box: its label, the column Apply writes, the column LoadData reads, and the
// longest text a person may type (0: no limit).
struct ContactField {
    // A member pointer lets this one table drive the building, loading, saving and tab order of
    // all sixteen boxes.
    ui::TextBox* Form4::*box;
    const char* label;
    const char* written;
    const char* read;
    int maxLength;
};

// In tab order.
const ContactField kContactFields[] = {
    {&Form4::txtEmail, "Email:", "Email", "eMail", 64},
    {&Form4::txtCompany, "Company:", "Company", "Company", 45},
    {&Form4::txtFirst, "First:", "First", "First", 20},
    {&Form4::txtLast, "Last:", "Last", "Last", 20},
    {&Form4::txtMiddle, "MI:", "Middle", "Middle", 2},
    {&Form4::txtAddress1, "Address1:", "Address1", "Address1", 45},
    {&Form4::txtAddress2, "Address2:", "Address2", "Address2", 45},
    {&Form4::txtCity, "City/Town:", "city", "City", 45},
    {&Form4::txtState, "St:", "State", "State", 20},
    {&Form4::txtCountry, "Country:", "Country", "Country", 20},
    {&Form4::txtZip, "Zip:", "Zip", "Zip", 20},
    {&Form4::txtWebsite, "Website:", "Website", "Website", 45},
    {&Form4::txtPhone1, "Phone1:", "Phone1", "phone1", 20},
    {&Form4::txtPhone2, "Phone2:", "Phone2", "phone2", 20},
    {&Form4::txtFax, "Fax#:", "Fax", "fax", 0},
    {&Form4::txtCell, "Cell:", "Cell", "cell", 20},
};

// Shown for every custom and hot field the configuration leaves unused, and as each caption before
// the configuration loads.
const QString kNotApplicable = QStringLiteral("N/A");

QString S(const char* s) { return QString::fromLatin1(s); }

// Plain text, so captions taken from the configuration are never read as rich-text markup.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// The text with its leading blanks removed (trailing ones kept).
QString LTrim(const QString& s)
{
    // Only spaces are counted, so a leading tab stays. For example, "  red " becomes "red ".
    qsizetype i = 0;
    while (i < s.size() && s.at(i) == QLatin1Char(' ')) ++i;
    return s.mid(i);
}

QString text(const db::Recordset& rs, const QString& column) { return NullToString(rs.Fields(column)).toString(); }

// The column goes through NullToZero and BoolToCheckValue, giving the 0, 1 or 2 value that
// SetCheckValue takes.
int checkFrom(const db::Recordset& rs, const QString& column)
{
    return BoolToCheckValue(NullToZero(rs.Fields(column))).toInt();
}

// The database's reason for refusing the statement, without the statement it quotes.
QString reasonOf(const SQLStatement& sql)
{
    // For a description "constraint failed [INSERT ...]" whose bracketed text is the last
    // statement, "constraint failed" is returned; any other description is returned whole.
    const QString quoted = QStringLiteral(" [") + sql.LastSQLExecuted() + QStringLiteral("]");
    const QString d = sql.ErrorDescription();
    return d.endsWith(quoted) ? d.chopped(quoted.size()) : d;
}

// A caption from the configuration: blank means the field is not in use.
bool blank(const QString& caption) { return caption.trimmed().isEmpty(); }

} // namespace

Form4::Form4(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Properties"));
    resize(644, 464);

    SSTab1 = new QTabWidget(this);
    SSTab1->setGeometry(8, 8, 628, 408);
    auto* contact = new QWidget;
    auto* custom = new QWidget;
    auto* history = new QWidget;
    // The tab index matters: SSTab1_Click treats index 2 as the message history tab.
    SSTab1->addTab(contact, QStringLiteral("&Contact Information"));
    SSTab1->addTab(custom, QStringLiteral("Custom Fields"));
    SSTab1->addTab(history, QStringLiteral("Message History"));
    buildContactTab(contact);
    buildCustomTab(custom);
    buildHistoryTab(history);

    chkDisabled = new QCheckBox(QStringLiteral("Disabled"), this);
    chkDisabled->setGeometry(14, 426, 100, 24);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setGeometry(120, 429, 196, 18);
    // Nothing in this dialog shows the bar.
    ProgressBar1->setVisible(false);
    CommandRefresh = new QPushButton(QStringLiteral("Refresh Message List"), this);
    CommandRefresh->setGeometry(322, 424, 140, 28);
    Command1 = new QPushButton(QStringLiteral("&Apply"), this);
    Command1->setGeometry(468, 424, 80, 28);
    Command2 = new QPushButton(QStringLiteral("&Cancel"), this);
    Command2->setGeometry(554, 424, 80, 28);
    // Enter in a text or combo box does not apply the dialog behind the person's back.
    for (QPushButton* b : {CommandRefresh, Command1, Command2}) b->setAutoDefault(false);

    // Tab order: the contact boxes as the form lists them, then the rest in reading order.
    QList<QWidget*> order;
    // This needs every box, combo box and check box to exist already, so it comes after the three
    // build calls. Each pair in the chain sets the next stop.
    for (ui::TextBox* box : textBoxes()) order << box;
    for (int i = 0; i < 6; ++i) order << chkHot[size_t(i)];
    for (int i = 0; i < 15; ++i) order << Combo1[size_t(i)];
    for (int i = 0; i < 15; ++i) order << chk[size_t(i)];
    order << List1 << TDBGrid1 << TDBGrid2 << chkDisabled << CommandRefresh << Command1 << Command2;
    for (int i = 1; i < order.size(); ++i) QWidget::setTabOrder(order.at(i - 1), order.at(i));

    // The signal gives only the new index; shownTab_ keeps the old one so SSTab1_Click receives
    // it.
    connect(SSTab1, &QTabWidget::currentChanged, this, [this](int current) {
        const int previous = shownTab_;
        shownTab_ = current;
        SSTab1_Click(previous);
    });
    connect(Command1, &QPushButton::clicked, this, &Form4::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form4::Command2_Click);
    connect(CommandRefresh, &QPushButton::clicked, this, &Form4::CommandRefresh_Click);
    connect(TDBGrid1, &ui::DataGrid::DblClick, this, &Form4::TDBGrid1_DblClick);
    connect(TDBGrid2, &ui::DataGrid::DblClick, this, &Form4::TDBGrid2_DblClick);

    // The focus goes to the address box only after the load, because Form_Load switches tabs.
    Form_Load();
    txtEmail->setFocus();
}

Form4::~Form4() = default;

void Form4::buildContactTab(QWidget* page)
{
    plainLabel(QStringLiteral("Contact Information:"), page)->setGeometry(10, 8, 200, 18);
    lblStatusMessage = plainLabel(QStringLiteral("*Address Not Yet Saved"), page);
    lblStatusMessage->setGeometry(220, 8, 300, 18);
    lblStatusMessage->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold;"));
    lblStatusMessage->setVisible(false);

    // Two columns: the name and postal address on the left, the web and phones on the right.
    const int widths[] = {250, 250, 150, 150, 40, 250, 250, 200, 60, 150, 100, 190, 190, 190, 190, 190};
    // The first 11 fields, Email to Zip, form the left column at x 84; the other 5 restart at row
    // 0 on the right at x 408. For example, Phone1 (k 12) lands on right row 1, y 60. widths is
    // indexed by the same k, so it must stay in step with kContactFields.
    for (size_t k = 0; k < std::size(kContactFields); ++k) {
        const ContactField& f = kContactFields[k];
        const bool left = k < 11;
        const int row = left ? int(k) : int(k) - 11;
        const int y = 32 + row * 28;
        auto* label = plainLabel(S(f.label), page);
        label->setGeometry(left ? 10 : 344, y + 3, left ? 70 : 60, 18);
        auto* box = new ui::TextBox(page);
        box->SetMaxLength(f.maxLength);
        box->setGeometry(left ? 84 : 408, y, widths[k], 24);
        // Routes focus and click events to eventFilter, which does the select-all and the
        // upper-casing.
        box->installEventFilter(this);
        this->*(f.box) = box;
    }
    // These start at y 180, just below the five right-hand text boxes; the last of those ends at
    // 32 + 4 × 28 + 24 = 168.
    for (int i = 0; i < 6; ++i) {
        const int y = 180 + i * 26;
        chkHot[size_t(i)] = new QCheckBox(page);
        chkHot[size_t(i)]->setGeometry(346, y, 22, 22);
        lblHot[size_t(i)] = plainLabel(kNotApplicable, page);
        lblHot[size_t(i)]->setGeometry(370, y + 2, 230, 18);
    }
}

void Form4::buildCustomTab(QWidget* page)
{
    plainLabel(QStringLiteral("Custom Field Values:"), page)->setGeometry(10, 8, 200, 18);
    for (int i = 0; i < 15; ++i) {
        const bool left = i < 8;
        // Eight combo boxes go on the left and seven on the right; i 8 starts the right column at
        // row 0, y 32.
        const int y = 32 + (left ? i : i - 8) * 27;
        const int x = left ? 10 : 310;
        lbl[size_t(i)] = plainLabel(kNotApplicable, page);
        lbl[size_t(i)]->setGeometry(x, y + 3, 110, 18);
        auto* combo = new QComboBox(page);
        combo->setEditable(true);
        // Typing a value never adds it to the field's list: the list is the configuration's.
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setGeometry(x + 114, y, 176, 24);
        Combo1[size_t(i)] = combo;
    }
    for (int i = 0; i < 15; ++i) {
        auto* box = new QCheckBox(kNotApplicable, page);
        // Three columns of five: i 7 goes to column 1 (x 210) and row 2 (y 300).
        box->setGeometry(10 + (i / 5) * 200, 256 + (i % 5) * 22, 194, 22);
        chk[size_t(i)] = box;
    }
}

void Form4::buildHistoryTab(QWidget* page)
{
    plainLabel(QStringLiteral("List Membership:"), page)->setGeometry(10, 8, 180, 18);
    List1 = new QListWidget(page);
    List1->setGeometry(10, 28, 180, 336);
    plainLabel(QStringLiteral("Received Messages:"), page)->setGeometry(200, 8, 200, 18);
    TDBGrid1 = new ui::DataGrid(page);
    TDBGrid1->setGeometry(200, 28, 410, 152);
    plainLabel(QStringLiteral("Sent Messages:"), page)->setGeometry(200, 188, 200, 18);
    TDBGrid2 = new ui::DataGrid(page);
    TDBGrid2->setGeometry(200, 208, 410, 156);
    const char* dateCaptions[] = {"Received", "Sent"};
    ui::DataGrid* grids[] = {TDBGrid1, TDBGrid2};
    for (int g = 0; g < 2; ++g) {
        ui::DataGrid* grid = grids[g];
        grid->SetAllowUpdate(false);
        grid->SetMultiSelect(ui::DataGrid::dbgMultiSelectNone);
        // Room beside the columns for the row selectors and a scroll bar.
        grid->Columns().Add(QStringLiteral("Subject")).SetWidth(3360);
        grid->Columns().Add(S(dateCaptions[g])).SetWidth(2300);
        // Column 2 holds an entry id that the person never sees; Form_Load sizes each grid's array
        // with columns 0 to 2 to match.
        grid->Columns().Add(QStringLiteral("EntryID")).SetVisible(false);
        for (int c = 0; c < 3; ++c) grid->Columns(c).SetLocked(true);
    }
}

std::array<ui::TextBox*, 16> Form4::textBoxes() const
{
    std::array<ui::TextBox*, 16> out{};
    for (size_t k = 0; k < out.size(); ++k) out[k] = this->*(kContactFields[k].box);
    return out;
}

// The tristate box's three states become 0, 1 and 2, the values that LoadData and Apply pass
// through the check conversions.
int Form4::CheckValue(const QCheckBox* box)
{
    switch (box->checkState()) {
    case Qt::Checked: return 1;
    case Qt::PartiallyChecked: return 2;
    default: return 0;
    }
}

void Form4::SetCheckValue(QCheckBox* box, int value)
{
    // Tristate is switched on only for a stored 2, so a box never loaded as partial cannot be
    // clicked into partial. Once switched on, it stays on for that box.
    if (value == 2) box->setTristate(true);
    box->setCheckState(value == 1 ? Qt::Checked : value == 2 ? Qt::PartiallyChecked : Qt::Unchecked);
}

bool Form4::event(QEvent* e)
{
    if (e->type() == QEvent::WindowActivate) Form_Activate();
    return QDialog::event(e);
}

bool Form4::eventFilter(QObject* watched, QEvent* e)
{
    auto* box = qobject_cast<QLineEdit*>(watched);
    // Any watched object that is not a QLineEdit passes through untouched.
    if (!box) return QDialog::eventFilter(watched, e);
    switch (e->type()) {
    case QEvent::FocusIn:
        TextBox_GotFocus(box);
        // A click places the caret after the focus arrives: select again once it is done.
        clickedBox_ = static_cast<QFocusEvent*>(e)->reason() == Qt::MouseFocusReason ? box : nullptr;
        break;
    case QEvent::MouseButtonRelease:
        if (clickedBox_ == box) {
            clickedBox_ = nullptr;
            // The box finishes the click first; one who dragged over part of the text keeps it.
            box->event(e);
            if (!box->hasSelectedText()) box->selectAll();
            return true;
        }
        break;
    case QEvent::FocusOut:
        clickedBox_ = nullptr;
        // Only MI, St and Country are upper-cased, and only as the focus leaves them.
        if (box == txtMiddle) txtMiddle_LostFocus();
        else if (box == txtState) txtState_LostFocus();
        else if (box == txtCountry) txtCountry_LostFocus();
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, e);
}

void Form4::Form_Activate() { ui::SetMousePointer(ui::vbArrow); }

void Form4::Form_Load()
{
    CenterForm(*this);
    // A fresh dialog names no row until LoadData finds one.
    RecID = 0;
    SSTab1->setCurrentIndex(0);
    // Called directly because the first tab is already current, so setCurrentIndex(0) emits no
    // currentChanged and would leave the Refresh button's visibility unset.
    SSTab1_Click(0);
    ReceivedMessageArray = std::make_shared<ui::XArrayDB>();
    // Rows from 1 to 0, so no messages yet, and columns 0 to 2 for the three grid columns.
    ReceivedMessageArray->ReDim(1, 0, 0, 2);
    SentMessageArray = std::make_shared<ui::XArrayDB>();
    SentMessageArray->ReDim(1, 0, 0, 2);
    TDBGrid1->SetArray(ReceivedMessageArray);
    TDBGrid2->SetArray(SentMessageArray);
    LoadCustomFieldData();
}

void Form4::LoadCustomFieldData()
{
    SQLStatement sql;
    sql.SetConnection(&DBConnection());
    sql.SetSql(QStringLiteral("SELECT * FROM config;"));
    db::Recordset rs;
    // The failure surfaces as an exception, so the constructor, which runs this through Form_Load,
    // can throw too.
    if (!sql.GetRecordsetFO(rs)) throw std::runtime_error(sql.ErrorMessage().toStdString());
    // Without a configuration every custom field stays "N/A", usable, with no value list.
    if (rs.Eof()) return;
    for (int i = 0; i < 15; ++i) {
        const size_t k = size_t(i);
        Combo1[k]->setEditText(QString());
        // The captions come from config columns combo0 to combo14, chk0 to chk14 and chkHot0 to
        // chkHot5; a blank caption disables both the label and its control.
        QString caption = text(rs, QStringLiteral("combo") + QString::number(i));
        const bool comboUnused = blank(caption);
        lbl[k]->setText(comboUnused ? kNotApplicable : caption);
        lbl[k]->setEnabled(!comboUnused);
        Combo1[k]->setEnabled(!comboUnused);
        caption = text(rs, QStringLiteral("chk") + QString::number(i));
        const bool checkUnused = blank(caption);
        chk[k]->setText(checkUnused ? kNotApplicable : MenuCaption(caption));
        chk[k]->setEnabled(!checkUnused);
    }
    for (int i = 0; i < 6; ++i) {
        const size_t k = size_t(i);
        const QString caption = text(rs, QStringLiteral("chkHot") + QString::number(i));
        const bool unused = blank(caption);
        lblHot[k]->setText(unused ? kNotApplicable : caption);
        lblHot[k]->setEnabled(!unused);
        chkHot[k]->setEnabled(!unused);
    }
    rs.Close();

    // Every combo box's list, used or not: an empty entry, then its values in FieldIDX order.
    std::array<QStringList, 15> lists;
    // The leading empty item lets the person pick an empty value from a list.
    for (QStringList& l : lists) l << QString();
    sql.SetSql(QStringLiteral("SELECT FieldID, FieldValue FROM ConfigCombo WHERE FieldID BETWEEN 0 AND 14 ORDER BY FieldID, FieldIDX;"));
    if (!sql.GetRecordsetFO(rs)) throw std::runtime_error(sql.ErrorMessage().toStdString());
    for (; !rs.Eof(); rs.MoveNext()) {
        const qint64 id = NullToZero(rs.Fields(0)).toLongLong();
        // A FieldID outside 0 to 14 is skipped, so an id of 15 can never index past the array.
        if (id >= 0 && id < 15) lists[size_t(id)] << NullToString(rs.Fields(1)).toString();
    }
    for (size_t k = 0; k < lists.size(); ++k) {
        Combo1[k]->clear();
        Combo1[k]->addItems(lists[k]);
        // Filling a list selects its first item, the empty one; the edit text is cleared as well,
        // so a field shows no value until LoadData sets one.
        Combo1[k]->setEditText(QString());
    }
}

void Form4::LoadData()
{
    SQLStatement sql;
    sql.SetConnection(&DBConnection());
    // Mode 1 finds the row by eMailPrime; any other Mode finds it by RecID.
    const bool byAddress = VariantEqualsNumber(Mode, 1);
    db::Recordset rs;
    // An empty address names no row, even when a damaged row has no address either.
    const bool lookUp = !byAddress || !eMailPrime.trimmed().isEmpty();
    if (lookUp) {
        if (byAddress)
            sql.SetSql(QStringLiteral("SELECT * FROM MasterList WHERE Email = '") + EscapeSQL(eMailPrime) + QStringLiteral("';"));
        else
            sql.SetSql(QStringLiteral("SELECT * FROM MasterList WHERE RecID = ") + QString::number(RecID) + QStringLiteral(";"));
        if (!sql.GetRecordsetFO(rs)) throw std::runtime_error(sql.ErrorMessage().toStdString());
    }

    // Reset on every load, so only the latest look-up decides whether Apply reloads the main
    // window's list.
    goneRecID_ = 0;
    if (!lookUp || rs.Eof()) {
        // The row is not found: the given address, blank or not, stays in the box, and RecID 0
        // makes Apply insert a new row.
        txtEmail->setText(eMailPrime);
        lblStatusMessage->setVisible(true);
        // A record id whose row is gone is a new address now: Apply adds it.
        if (!byAddress && RecID != 0) goneRecID_ = RecID;
        RecID = 0;
    } else {
        const QString sortName = text(rs, QStringLiteral("SortName"));
        // The title prefers SortName and falls back to the eMail column when SortName is blank.
        setWindowTitle(QStringLiteral("Properties: ") + (blank(sortName) ? text(rs, QStringLiteral("eMail")) : sortName));
        // Taken from the row, so a look-up by address also learns the id that Apply updates by.
        RecID = long(NullToZero(rs.Fields(QStringLiteral("RecID"))).toLongLong());
        for (const ContactField& f : kContactFields) (this->*(f.box))->setText(text(rs, S(f.read)));
        for (int i = 0; i < 6; ++i)
            SetCheckValue(chkHot[size_t(i)], checkFrom(rs, QStringLiteral("chkHot") + QString::number(i)));
        SetCheckValue(chkDisabled, checkFrom(rs, QStringLiteral("Disabled")));
        for (int i = 0; i < 15; ++i) {
            Combo1[size_t(i)]->setEditText(text(rs, QStringLiteral("combo") + QString::number(i)));
            SetCheckValue(chk[size_t(i)], checkFrom(rs, QStringLiteral("Chk") + QString::number(i)));
        }
        lblStatusMessage->setVisible(false);
    }
    rs.Close();

    List1->clear();
    // An unsaved address belongs to no list, so the membership query is skipped.
    if (RecID == 0) return;
    sql.SetSql(QStringLiteral("SELECT MailFolders.FolderName FROM MailFolders INNER JOIN ListMembers ON MailFolders.RecID = "
                              "ListMembers.FolderRecID WHERE ListMembers.MasterRecID = ")
               + QString::number(RecID) + QStringLiteral(" ORDER BY FolderName;"));
    if (!sql.GetRecordsetFO(rs)) throw std::runtime_error(sql.ErrorMessage().toStdString());
    for (; !rs.Eof(); rs.MoveNext()) List1->addItem(NullToString(rs.Fields(0)).toString());
    rs.Close();
}

void Form4::refused(const QString& prompt)
{
    // Apply sets the hourglass before some of its refusals, so the arrow comes back here; the
    // dialog stays open for a correction.
    ui::SetMousePointer(ui::vbArrow);
    ui::MsgBox(prompt, ui::vbCritical);
}

void Form4::Command1_Click()
{
    // Blanks at the ends are never part of an address: kept, they would defeat every look-up.
    const QString address = txtEmail->text().trimmed();
    if (address.isEmpty()) return refused(QStringLiteral("Error In Email Address.  No Email Address Specified"));
    if (!AddressImport::LooksLikeAddress(address))
        return refused(QStringLiteral("Error In Email Address.  This is not an email address: ") +
                       mail::send::ShowHiddenCharacters(address));

    ui::SetMousePointer(ui::vbHourglass);
    // Worked out once and used both for the row and for the main window's grid.
    const QString sortName = SortNameOf(txtFirst->text(), txtLast->text(), txtMiddle->text(), txtCompany->text());
    db::Connection& c = DBConnection();
    try {
        // Commit is reached only after the row is written; each refusal inside this block returns
        // before it.
        auto tx = c.BeginTrans();
        SQLStatement sql;
        sql.SetConnection(&c);
        // One row per address: a second one would receive every bulk mail twice.
        sql.SetSql(QStringLiteral("SELECT Email FROM MasterList WHERE Email = '") + EscapeSQL(address)
                   + QStringLiteral("' AND RecID <> ") + QString::number(RecID) + QStringLiteral(";"));
        db::Recordset rs;
        if (!sql.GetRecordsetFO(rs)) return refused(QStringLiteral("Error Saving Address.  ") + reasonOf(sql));
        if (!rs.Eof())
            return refused(QStringLiteral("Error In Email Address.  The Master List already holds ")
                           + NullToString(rs.Fields(0)).toString() + QStringLiteral("."));
        rs.Close();

        // The ? marks are filled by the SetString and SetInteger calls below, and each of those
        // names its column.
        if (RecID != 0)
            sql.SetSql(QStringLiteral("UPDATE MasterList Set ? WHERE RecID =  ") + QString::number(RecID));
        else
            sql.SetSql(QStringLiteral("INSERT INTO MasterList (?) VALUES (?);"));
        for (const ContactField& f : kContactFields)
            sql.SetString(S(f.written), f.box == &Form4::txtEmail ? address : (this->*(f.box))->text());
        for (int i = 0; i < 6; ++i)
            sql.SetInteger(QStringLiteral("chkHot") + QString::number(i), CheckValueToBool(CheckValue(chkHot[size_t(i)])).toInt());
        sql.SetInteger(QStringLiteral("Disabled"), CheckValueToBool(CheckValue(chkDisabled)).toInt());
        for (int i = 0; i < 15; ++i) {
            sql.SetInteger(QStringLiteral("chk") + QString::number(i), CheckValueToBool(CheckValue(chk[size_t(i)])).toInt());
            // The combo text loses its leading spaces, then goes through StoredComboFieldValue
            // with its field index.
            sql.SetString(QStringLiteral("combo") + QString::number(i), StoredComboFieldValue(i, LTrim(Combo1[size_t(i)]->currentText())));
        }
        sql.SetString(QStringLiteral("SortName"), sortName);
        sql.Execute();
        if (sql.Error()) return refused(QStringLiteral("Error Saving Address.  ") + reasonOf(sql));
        tx.Commit();
    } catch (const db::DbError& e) {
        return refused(QStringLiteral("Error Saving Address.  ") + e.message());
    }

    Form1* f = Form1::Instance();
    // The main window is touched only when it exists and its DisplayMode is 1.
    if (f && VariantEqualsNumber(DisplayMode, 1)) {
        if (goneRecID_ != 0) {
            // The grid's row named an address that had gone: read the list again.
            if (ui::TreeNode* node = f->TreeView1->Nodes(f->AddressListFolderKey())) f->LoadEmailAddresses(node);
        } else if (RecID != 0) {
            ui::XArrayDB& ex = *f->ex;
            // The first row whose column 4 equals RecID gets its address, sort name and place line
            // rewritten, and then only that row is refetched. A newly inserted address leaves
            // RecID at 0, so neither branch runs for it.
            for (int row = ex.LowerBound(1); row <= ex.UpperBound(1); ++row) {
                if (Val(ex.Value(row, 4)) != double(RecID)) continue;
                ex.SetValue(row, 1, address);
                ex.SetValue(row, 2, sortName);
                ex.SetValue(row, 3, Form1::AddressPlaceLine(txtCity->text(), txtState->text(), txtCountry->text(), txtZip->text()));
                f->TDBGrid2->RefetchRow(row);
                break;
            }
        }
    }
    ui::SetMousePointer(ui::vbArrow);
    accept();
}

void Form4::Command2_Click() { reject(); }

// The Refresh button belongs to the message history tab only; the previous tab is not used.
void Form4::SSTab1_Click(int /*PreviousTab*/) { CommandRefresh->setVisible(SSTab1->currentIndex() == 2); }

void Form4::TextBox_GotFocus(QLineEdit* /*box*/) { SelectAllText(); }

namespace {
void upperCase(QLineEdit* box)
{
    // The text is set only when it changes, because setText clears the undo history and the
    // selection of a box that is already upper case.
    const QString upper = box->text().toUpper();
    if (upper != box->text()) box->setText(upper);
}
} // namespace

void Form4::txtMiddle_LostFocus() { upperCase(txtMiddle); }
void Form4::txtState_LostFocus() { upperCase(txtState); }
void Form4::txtCountry_LostFocus() { upperCase(txtCountry); }
