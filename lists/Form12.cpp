/*
 * A dialog that edits the value list of one custom field on its opener, a Form5. SetFieldID copies
 * that field's combo box items into a one-column grid backed by ValueArray, with blank rows below
 * them for new values. SetFieldType sets the Text, Numeric or Date/Time button. Apply reads the
 * grid back, drops blank rows and refills the same combo box in grid order, with each value passed
 * through StoredComboValue for the chosen type. When no valid field index has been set, Apply
 * changes no list and only accepts.
 */
#include "lists/Form12.h"

#include <cmath>

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

#include "core/FormUtilities.h"
#include "core/ValueRules.h"
#include "lists/Form5.h"
#include "platform/ui/TextBox.h"
#include "platform/ui/UiServices.h"

Form12::Form12(Form5* opener) : QDialog(opener), m_opener(opener)
{
    setWindowTitle(QStringLiteral("ListValues"));
    resize(380, 430);
    TDBGrid1 = new ui::DataGrid(this);
    TDBGrid1->setObjectName(QStringLiteral("TDBGrid1"));
    TDBGrid1->Columns().Add(QStringLiteral("List Values"));
    TDBGrid1->SetAllowUpdate(true);  // the values are typed into the grid
    Label1 = new QLabel(QStringLiteral("Specify Field Type:"), this);
    Label1->setGeometry(12, 318, 200, 20);
    Option1 = new QRadioButton(QStringLiteral("Text"), this);
    Option2 = new QRadioButton(QStringLiteral("Numeric"), this);
    Option3 = new QRadioButton(QStringLiteral("Date/Time"), this);
    Option1->setGeometry(12, 342, 80, 22);
    Option2->setGeometry(100, 342, 100, 22);
    Option3->setGeometry(208, 342, 120, 22);
    Command1 = new QPushButton(QStringLiteral("&Apply"), this);
    Command2 = new QPushButton(QStringLiteral("&Cancel"), this);
    Command1->setGeometry(180, 388, 90, 28);
    Command2->setGeometry(278, 388, 90, 28);
    // Enter in the grid ends a cell edit, not the dialog.
    Command1->setAutoDefault(false);
    Command2->setAutoDefault(false);
    connect(Command1, &QPushButton::clicked, this, &Form12::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form12::Command2_Click);

    ValueArray = std::make_shared<ui::XArrayDB>();
    // Rows start at 1 and there is a single column, 0; until SetFieldID runs, the array holds only
    // the blank rows.
    ValueArray->ReDim(1, kEmptyRows, 0, 0);
    TDBGrid1->SetArray(ValueArray);
    Form_Load();
}

Form12::~Form12() = default;

bool Form12::event(QEvent* e)
{
    if (e->type() == QEvent::WindowActivate) Form_Activate();
    return QDialog::event(e);
}

void Form12::Form_Activate() { ui::SetMousePointer(ui::vbArrow); }

void Form12::Form_Load()
{
    CenterForm(*this);
    TDBGrid1->setGeometry(0, 0, width(), 306);
    // The column first fills the grid; typed values can only widen it from here.
    TDBGrid1->Columns(0).SetWidthPixels(valueColumnFill());
    TDBGrid1->Columns(0).SetDataWidth(kValueLength);
    TDBGrid1->ReBind();
    // A value shows whole: the column widens for it, and the window for the column.
    connect(TDBGrid1->model(), &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from) {
        TDBGrid1->FitColumn(0, {from.data().toString()});
    });
}

// The value column fills the grid beside its row selectors and its scroll bar.
int Form12::valueColumnFill() const
{
    // Grid width less the vertical scroll bar, both frame edges, and the record selectors
    // converted to whole pixels: a 380-pixel grid with a 16-pixel bar and 1-pixel frame leaves 362
    // pixels, less the selectors.
    return TDBGrid1->width() - TDBGrid1->style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 2 * TDBGrid1->frameWidth()
           - int(std::lround(ui::ToPixels(TDBGrid1->RecordSelectorsWidth())));
}

// The grid takes the window's width, its column at least filling it; the buttons keep to the
// right edge.
void Form12::resizeEvent(QResizeEvent* e)
{
    QDialog::resizeEvent(e);
    // Measured before the grid is resized, so it is how far the window grew past the grid; it is
    // negative when the window shrinks, and the buttons move left by that much.
    const int grown = width() - TDBGrid1->width();
    TDBGrid1->resize(width(), TDBGrid1->height());
    // The column is only ever widened, so a column already fitted to a long value is not cut back.
    if (TDBGrid1->Columns(0).WidthPixels() < valueColumnFill()) TDBGrid1->Columns(0).SetWidthPixels(valueColumnFill());
    for (QPushButton* b : {Command1, Command2}) b->move(b->x() + grown, b->y());
}

void Form12::SetFieldID(int index)
{
    m_fieldID = index;
    // An index outside the opener's combo boxes gives an empty title and a grid of blank rows
    // only.
    const bool known = index >= 0 && index < int(m_opener->Combo1.size());
    setWindowTitle(QStringLiteral("Field: ") + (known ? m_opener->txtCombo[index]->text() : QString()));
    QComboBox* list = known ? m_opener->Combo1[index] : nullptr;
    const int n = list ? list->count() : 0;
    ValueArray->ReDim(1, n + kEmptyRows, 0, 0);
    QStringList values;
    for (int k = 0; k < n; ++k) values << list->itemText(k);
    // Item k goes to row k+1: a list of 3 items fills rows 1 to 3, and the blank rows follow.
    for (int k = 0; k < n; ++k) ValueArray->SetValue(k + 1, 0, values.at(k));
    TDBGrid1->SetBookmark(QVariant());
    TDBGrid1->SetArray(ValueArray);
    TDBGrid1->ReBind();
    TDBGrid1->FitColumn(0, values);
}

void Form12::SetFieldType(int type)
{
    m_fieldType = type;
    switch (type) {
    case 1: Option2->setChecked(true); break;
    case 2: Option3->setChecked(true); break;
    default: Option1->setChecked(true); break;
    }
}

void Form12::Command1_Click()
{
    // Done first, so a cell still being edited is in ValueArray when the rows are read.
    TDBGrid1->Update();
    // The same numbering SetFieldType reads: 0 Text, 1 Numeric, 2 Date/Time.
    m_fieldType = Option2->isChecked() ? 1 : Option3->isChecked() ? 2 : 0;
    if (m_fieldID >= 0 && m_fieldID < int(m_opener->Combo1.size())) {
        QComboBox* list = m_opener->Combo1[m_fieldID];
        // Rebuilt from every row in grid order. Rows "a", " ", "b" give two items; duplicates are
        // kept.
        list->clear();
        for (int r = ValueArray->LowerBound(1); r <= ValueArray->UpperBound(1); ++r) {
            const QString value = ValueArray->Value(r, 0).toString();
            // Stored as the field's type keeps it, so list rules compare dates and numbers soundly.
            if (!value.trimmed().isEmpty()) list->addItem(StoredComboValue(m_fieldType, value));
        }
    }
    accept();
}

void Form12::Command2_Click() { reject(); }
