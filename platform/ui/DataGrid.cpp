/*
 * Shows a two-dimensional XArrayDB as a table view, with columns, a selection kept as ordered
 * bookmarks, row selectors, drop-down lists and mouse and key events raised for the program. A
 * bookmark is an array row number: the array's lower bound plus the model row. DataGridModel reads
 * cells in place and caches only the row count, which changes on ReBind and Refresh.
 * DataGridDelegate paints the selection from SelBookmarks and makes the editors, and
 * DataGridRowSelectors marks the current row. Every signal to handlers goes through fire().
 * DataGridDropDown is a popup around another DataGrid: a column's button opens it, and
 * dropDownPicked writes the picked entry into the current cell.
 */
#include "platform/ui/DataGrid.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QDateTime>
#include <QDrag>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QtDebug>

#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/ui/TextBox.h"
#include "platform/ui/WindowPlacement.h"

namespace ui {

namespace {

// One runner for all grids. Once SetDragRunner sets it, OLEDrag calls it in place of QDrag::exec.
DataGrid::DragRunner& dragRunner()
{
    static DataGrid::DragRunner runner;
    return runner;
}

// Width in pixels of the drop-down button. The delegate paints it, dropDownButtonRect hit-tests it
// and FitColumn adds it to the width of drop-down columns.
constexpr int kButtonWidth = 16;
constexpr int kRowSelectorWidth = 16;

// Null as the program writes it: a valid QVariant that is null (Empty is an invalid one).
QVariant nullBookmark() { return QVariant(QMetaType(QMetaType::Nullptr)); }

// Converts a bookmark to the array row it names. A value that converts to int is used as it is.
// Otherwise its text is read as a number and rounded, so "7.6" gives 8. Null, Empty and text that
// is not a number throw invalid_argument.
int bookmarkNumber(const QVariant& bookmark)
{
    if (bookmark.isNull() || !bookmark.isValid())
        throw std::invalid_argument("Invalid bookmark");
    bool ok = false;
    const int n = bookmark.toInt(&ok);
    if (ok)
        return n;
    const double d = bookmark.toString().trimmed().toDouble(&ok);
    if (!ok)
        throw std::invalid_argument("Invalid bookmark");
    return int(std::lround(d));
}

// A bool counts as it is. Anything else is read by its text as a number, and any non-zero value is
// ticked: "-1" and "2" tick, while "0", "" and "yes" do not.
bool cellTicked(const QVariant& v)
{
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    bool ok = false;
    const double d = v.toString().trimmed().toDouble(&ok);
    return ok && d != 0;
}

// The cell value for a tick, in the kind the cell held before (numbers stay numbers).
QVariant tickValue(const QVariant& old, bool ticked)
{
    // Numeric kinds get an int -1 or 0, so a Double 0.0 toggled on becomes Int -1.
    switch (old.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Double:
        return QVariant(ticked ? -1 : 0);
    case QMetaType::Bool:
        return QVariant(ticked);
    default:
        // Text and every other kind become the strings "-1" and "0".
        return QVariant(ticked ? QStringLiteral("-1") : QStringLiteral("0"));
    }
}

// Dates show as the user's locale writes them, the way a date cell reads in any other program.
QString cellText(const QVariant& v)
{
    // Null shows as empty text.
    if (v.isNull())
        return QString();
    switch (v.typeId()) {
    case QMetaType::QDateTime:
        return QLocale().toString(v.toDateTime(), QLocale::ShortFormat);
    case QMetaType::QDate:
        return QLocale().toString(v.toDate(), QLocale::ShortFormat);
    case QMetaType::QTime:
        return QLocale().toString(v.toTime(), QLocale::ShortFormat);
    default:
        // Every other kind shows as QVariant's own text.
        return v.toString();
    }
}

// Returns the index of the first value item whose Value has the same text as v, or -1. The
// comparison is by text, so an int 1 matches a string "1".
int matchingValueItem(const QList<DataGridValueItem>& items, const QVariant& v)
{
    const QString text = v.toString();
    for (int i = 0; i < items.size(); ++i) {
        if (items.at(i).Value.toString() == text)
            return i;
    }
    return -1;
}

} // namespace

// The table model reads the array in place; it caches only the number of rows, which changes on
// ReBind/Refresh, so a shrunken array that was not yet rebound shows empty cells instead of failing.
class DataGridModel : public QAbstractTableModel {
public:
    explicit DataGridModel(DataGrid* grid) : QAbstractTableModel(grid), m_grid(grid) {}

    // The table is flat: no index has child rows.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : m_grid->Columns().Count();
    }

    // Model rows and columns are offsets from the array's lower bounds. With array rows 1..n,
    // model row 0 reads array row 1.
    QVariant cell(int row, int col) const
    {
        const XArrayDB* a = m_grid->Array().get();
        if (!a)
            return {};
        const int r = a->LowerBound(1) + row;
        const int c = a->LowerBound(2) + col;
        // A cell outside the array's bounds gives an invalid QVariant, which shows as empty.
        if (!a->ContainsRow(r) || !a->ContainsCol(c))
            return {};
        return a->Value(r, c);
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.column() >= m_grid->Columns().Count())
            return {};
        const DataGridColumn& col = m_grid->Columns().Item(index.column());
        // Check-box columns answer only CheckStateRole. Picture columns show the matching value
        // item's picture and text, or nothing when no item matches. Text columns fall through to
        // the cell's text.
        switch (col.ColumnStyle()) {
        case DataGridColumn::CheckBox:
            if (role == Qt::CheckStateRole)
                return cellTicked(cell(index.row(), index.column())) ? Qt::Checked : Qt::Unchecked;
            return {};
        case DataGridColumn::Picture: {
            if (role != Qt::DecorationRole && role != Qt::DisplayRole)
                return {};
            const int i = matchingValueItem(col.ValueItems(), cell(index.row(), index.column()));
            if (i < 0)
                return {};
            const DataGridValueItem& item = col.ValueItems().at(i);
            if (role == Qt::DecorationRole)
                return item.Picture.isNull() ? QVariant() : QVariant(item.Picture);
            return item.DisplayValue.isEmpty() ? QVariant() : QVariant(item.DisplayValue);
        }
        case DataGridColumn::Text:
            break;
        }
        // EditRole gives the same locale text as DisplayRole, and the editor starts from it.
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return cellText(cell(index.row(), index.column()));
        return {};
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (!index.isValid() || role != Qt::EditRole)
            return false;
        XArrayDB* a = m_grid->Array().get();
        if (!a)
            return false;
        const int r = a->LowerBound(1) + index.row();
        const int c = a->LowerBound(2) + index.column();
        if (!a->ContainsRow(r) || !a->ContainsCol(c))
            return false;
        // Writes straight into the array, whatever value the editor, the click or the drop-down
        // supplied.
        a->SetValue(r, c, value);
        Q_EMIT dataChanged(index, index);
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        // Only editable text cells open an editor. Check-box and picture cells change through
        // clickCell.
        if (m_grid->cellEditable(index)
            && m_grid->Columns().Item(index.column()).ColumnStyle() == DataGridColumn::Text)
            f |= Qt::ItemIsEditable;
        return f;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < m_grid->Columns().Count())
            return m_grid->Columns().Item(section).Caption();
        return {};
    }

    void reset(int rows)
    {
        // The only place m_rows changes. The reset also drops the view's current index, which
        // rebind saves and restores.
        beginResetModel();
        m_rows = rows;
        endResetModel();
    }
    void rowChanged(int row)
    {
        // Repaints every column of one row. Rows outside the cached count are ignored.
        if (row >= 0 && row < m_rows && columnCount() > 0)
            Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
    }
    int rows() const { return m_rows; }

private:
    DataGrid* m_grid;
    int m_rows = 0;
};

// Paints the selection from SelBookmarks (not Qt's selection model, which would not keep the
// order) and the drop-down button; edits cells with a line editor limited to the column's width.
class DataGridDelegate : public QStyledItemDelegate {
public:
    explicit DataGridDelegate(DataGrid* grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        // Selection comes only from SelBookmarks, because the view itself runs with NoSelection.
        QStyledItemDelegate::initStyleOption(option, index);
        if (m_grid->isModelRowSelected(index.row()))
            option->state |= QStyle::State_Selected;
        else
            option->state &= ~QStyle::State_Selected;
        // One line per row, whatever the cell holds.
        option->features &= ~QStyleOptionViewItem::WrapText;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The drop-down button is drawn only on the current row, at the right edge of the cell and
        // at most kButtonWidth wide. dropDownButtonRect uses the same rectangle for clicks.
        QStyledItemDelegate::paint(painter, option, index);
        if (index.column() < m_grid->Columns().Count() && m_grid->Columns().Item(index.column()).DropDown()
            && index.row() == m_grid->currentModelRow()) {
            QStyleOptionButton button;
            const int w = qMin(kButtonWidth, option.rect.width());
            button.rect = QRect(option.rect.right() - w + 1, option.rect.top(), w, option.rect.height());
            button.state = QStyle::State_Enabled | QStyle::State_Raised;
            m_grid->style()->drawControl(QStyle::CE_PushButton, &button, painter, m_grid);
            QStyleOption arrow;
            arrow.rect = button.rect.adjusted(3, 3, -3, -3);
            arrow.state = QStyle::State_Enabled;
            m_grid->style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, painter, m_grid);
        }
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        // The limit holds for typing only: a longer value already in the cell is edited whole.
        auto* edit = new TextBox(parent);
        edit->setFrame(false);
        edit->SetMaxLength(m_grid->Columns().Item(index.column()).DataWidth());
        // The grid filters the editor's key presses, so KeyDown and KeyPress are raised while
        // typing.
        edit->installEventFilter(m_grid);
        // Kept for openEditor(), which checks that the view still holds this editor at this index.
        m_grid->m_editor = edit;
        m_grid->m_editorIndex = index;
        return edit;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        static_cast<QLineEdit*>(editor)->setText(index.data(Qt::EditRole).toString());
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        model->setData(index, static_cast<QLineEdit*>(editor)->text(), Qt::EditRole);
    }

private:
    DataGrid* m_grid;
};

// The row selectors: a strip left of the rows whose arrow marks the current row, the one that
// commands on "the current row" act on, which may stand apart from the highlighted selection.
class DataGridRowSelectors : public QHeaderView {
public:
    explicit DataGridRowSelectors(DataGrid* grid) : QHeaderView(Qt::Vertical, grid), m_grid(grid)
    {
        // Sections take clicks so that presses on them reach the grid's eventFilter.
        setSectionsClickable(true);
        setHighlightSections(false);
    }

    QSize sizeHint() const override { return QSize(kRowSelectorWidth, QHeaderView::sizeHint().height()); }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override
    {
        // The style may leave the painter clipped to the section's label.
        painter->save();
        QHeaderView::paintSection(painter, rect, logicalIndex);
        painter->restore();
        if (logicalIndex != m_grid->currentModelRow())
            return;
        // A solid triangle pointing at the row, in the text colour, as row selectors mark it.
        const int h = qBound(4, rect.height() / 2, 10);
        const QPointF tip(rect.center().x() + h / 4.0 + 0.5, rect.center().y() + 0.5);
        const QPolygonF arrow({tip - QPointF(h / 2.0, h / 2.0), tip, tip - QPointF(h / 2.0, -h / 2.0)});
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(palette().color(QPalette::ButtonText));
        painter->drawPolygon(arrow);
        painter->restore();
    }

private:
    DataGrid* m_grid;
};

// ---- columns ----

void DataGridColumn::SetCaption(const QString& caption)
{
    // Each setter stores its value and then lets the grid apply it to the header and the view.
    m_caption = caption;
    m_grid->applyColumn(*this);
}

// Pixels are the stored unit, and twips are derived from them.
double DataGridColumn::Width() const { return m_widthPx * kTwipsPerPixel; }

void DataGridColumn::SetWidth(double twips)
{
    // Negative widths are ignored. Other widths are rounded to the nearest pixel.
    if (twips < 0)
        return;
    SetWidthPixels(int(std::lround(twips / kTwipsPerPixel)));
}

int DataGridColumn::WidthPixels() const { return m_widthPx; }

void DataGridColumn::SetWidthPixels(int pixels)
{
    if (pixels < 0)
        return;
    m_widthPx = pixels;
    m_grid->applyColumn(*this);
}

void DataGridColumn::SetVisible(bool visible)
{
    m_visible = visible;
    m_grid->applyColumn(*this);
}

void DataGridColumn::SetColumnStyle(Style style)
{
    m_style = style;
    m_grid->applyColumn(*this);
}

DataGridDropDown* DataGridColumn::DropDown() const { return m_dropDown.data(); }

void DataGridColumn::SetDropDown(DataGridDropDown* dropDown)
{
    // The drop-down lists each grid that uses it once, so that its ReBind can refit their columns.
    m_dropDown = dropDown;
    if (dropDown && !dropDown->m_grids.contains(m_grid))
        dropDown->m_grids.append(m_grid);
    m_grid->applyColumn(*this);
    // The column is refitted to the list's entries as soon as the list is attached.
    m_grid->fitDropDownColumns();
}

DataGridColumn& DataGridColumns::Item(int index) const
{
    if (index < 0 || index >= Count())
        throw std::out_of_range("No column " + std::to_string(index));
    return *m_columns[size_t(index)];
}

DataGridColumn& DataGridColumns::Add(const QString& caption)
{
    // A new column gets the next index. columnsChanged then resets the model so the view learns
    // the new column count.
    m_columns.push_back(std::unique_ptr<DataGridColumn>(new DataGridColumn(m_grid, Count())));
    DataGridColumn& col = *m_columns.back();
    // The caption is set directly, so applyColumn does not run before the model counts the column.
    col.m_caption = caption;
    m_grid->columnsChanged();
    return col;
}

void DataGridColumns::Clear()
{
    m_columns.clear();
    m_grid->columnsChanged();
}

// ---- selection ----

QVariant DataGridSelBookmarks::Item(int index) const
{
    if (index < 0 || index >= Count())
        throw std::out_of_range("No selected bookmark " + std::to_string(index));
    // Bookmarks come in the order the rows were added.
    return m_order.at(index);
}

void DataGridSelBookmarks::Add(const QVariant& bookmark)
{
    // The bookmark must name an existing array row. A row already selected is ignored without a
    // repaint.
    const int row = bookmarkNumber(bookmark);
    const XArrayDB* a = m_grid->Array().get();
    if (!a || !a->ContainsRow(row))
        throw std::out_of_range("No row " + std::to_string(row));
    if (m_rows.contains(row))
        return;
    // m_rows answers lookups and m_order keeps the order, so both always change together.
    m_rows.insert(row);
    m_order.append(row);
    m_grid->selectionChanged();
}

void DataGridSelBookmarks::Remove(int index)
{
    if (index < 0 || index >= Count())
        throw std::out_of_range("No selected bookmark " + std::to_string(index));
    m_rows.remove(m_order.at(index));
    m_order.removeAt(index);
    m_grid->selectionChanged();
}

void DataGridSelBookmarks::Clear()
{
    // Clearing an empty selection does not repaint.
    if (m_order.isEmpty())
        return;
    m_order.clear();
    m_rows.clear();
    m_grid->selectionChanged();
}

// ---- grid ----

DataGrid::DataGrid(QWidget* parent)
    : QTableView(parent), m_model(new DataGridModel(this)), m_columns(this), m_selBookmarks(this)
{
    setModel(m_model);
    setItemDelegate(new DataGridDelegate(this));
    // Qt's own selection is off, because SelBookmarks holds the selection.
    setSelectionMode(QAbstractItemView::NoSelection);
    // Typing, the platform edit key and a double-click open an editor. A single click does not, so
    // it can tick boxes or start a drag.
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed
                    | QAbstractItemView::DoubleClicked);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    // Mouse tracking makes MouseMove fire without a button held, which the drop-down's list relies
    // on.
    viewport()->setMouseTracking(true);
    setVerticalHeader(new DataGridRowSelectors(this));
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Presses on either header reach eventFilter, which raises them as the grid's own mouse
    // events.
    verticalHeader()->viewport()->installEventFilter(this);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->viewport()->installEventFilter(this);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        fire([&] { Q_EMIT HeadClick(section); });
    });
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        // A column edge dragged by the user is written back to the column. Zero sizes, as for
        // hidden columns, are not.
        if (section < m_columns.Count() && size > 0)
            m_columns.Item(section).m_widthPx = size;
    });
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) {
                // The current cell is remembered as a bookmark and a column. RowColChange gets the
                // previous pair and fires only when either one changes.
                const QVariant row = current.isValid() ? QVariant(bookmarkOfModelRow(current.row())) : nullBookmark();
                const int col = current.isValid() ? current.column() : -1;
                if (row.isNull() == m_lastRow.isNull() && row.toInt() == m_lastRow.toInt() && col == m_lastCol)
                    return;
                const QVariant lastRow = m_lastRow;
                const int lastCol = m_lastCol;
                m_lastRow = row;
                m_lastCol = col;
                // Repaints for the drop-down button and the row-selector arrow, both of which
                // follow the current row.
                viewport()->update();
                verticalHeader()->viewport()->update();
                fire([&] { Q_EMIT RowColChange(lastRow, lastCol); });
            });
}

DataGrid::~DataGrid() = default;

template <typename F> void DataGrid::fire(F&& emitter)
{
    // A window's handler failing must not unwind through Qt's event dispatch.
    try {
        emitter();
    } catch (const std::exception& e) {
        qWarning("Unhandled error in a grid event handler: %s", e.what());
    }
}

void DataGrid::SetArray(std::shared_ptr<XArrayDB> array)
{
    // A new array counts as a new reading of the rows, so a press held from before it is not acted
    // on. The model is not reset until ReBind or Refresh.
    if (array != m_array)
        ++m_rowsRead;
    m_array = std::move(array);
}

void DataGrid::rebind(bool force)
{
    const int rows = m_array ? m_array->Count(1) : 0;
    // Refresh with an unchanged row count only repaints, because values are read at paint time.
    if (!force && rows == m_model->rows()) {
        viewport()->update();
        return;
    }
    // The current bookmark and column are saved here because the model reset clears them.
    const QVariant current = Bookmark();
    const int col = Col();
    // Counts readings of the rows, which mouseReleaseEvent compares for a held press.
    ++m_rowsRead;
    m_model->reset(rows);
    // Applies every column's width and visibility to the header again after the reset.
    for (int i = 0; i < m_columns.Count(); ++i)
        applyColumn(m_columns.Item(i));
    // Selected rows the array no longer has are dropped: nothing could show or read them.
    for (int i = m_selBookmarks.Count() - 1; i >= 0; --i) {
        // The loop runs backwards so that removeAt does not skip entries. Members are changed
        // directly, with one repaint at the end.
        if (!m_array || !m_array->ContainsRow(m_selBookmarks.m_order.at(i))) {
            m_selBookmarks.m_rows.remove(m_selBookmarks.m_order.at(i));
            m_selBookmarks.m_order.removeAt(i);
        }
    }
    // If the current row was bookmark 5 and the array now has rows 1..3, modelRowOf gives -1 and
    // no row is current.
    const int row = current.isNull() ? -1 : modelRowOf(current);
    if (row >= 0)
        selectionModel()->setCurrentIndex(m_model->index(row, qMax(col, 0)), QItemSelectionModel::NoUpdate);
    viewport()->update();
}

void DataGrid::ReBind()
{
    // ReBind also refits drop-down columns to the new values. Refresh does neither.
    rebind(true);
    fitDropDownColumns();
}

void DataGrid::Refresh() { rebind(false); }

void DataGrid::RefetchRow(const QVariant& bookmark)
{
    const int row = modelRowOf(bookmark);
    if (row < 0)
        throw std::out_of_range("No row for bookmark");
    m_model->rowChanged(row);
}

QWidget* DataGrid::openEditor() const
{
    // The view closes editors by itself too (another cell made current, the rows read again);
    // one it closed is waiting to be deleted and is not the view's any more.
    QWidget* editor = m_editor;
    return editor && indexWidget(m_editorIndex) == editor ? editor : nullptr;
}

void DataGrid::Update()
{
    // Commits the open editor's text to the array and closes it. Callers use it before anything
    // moves or rereads the current cell.
    if (QWidget* editor = openEditor()) {
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

// The array's lower bound plus the row, so lower bound 1 and model row 2 give bookmark 3. With no
// array the model row is used as it is.
int DataGrid::bookmarkOfModelRow(int modelRow) const { return (m_array ? m_array->LowerBound(1) : 0) + modelRow; }

int DataGrid::modelRowOf(const QVariant& bookmark) const
{
    // Gives -1 with no array, for a bookmark that is not a number, or for a row outside the rows
    // the model has read.
    if (!m_array)
        return -1;
    int n = 0;
    try {
        n = bookmarkNumber(bookmark);
    } catch (const std::invalid_argument&) {
        return -1;
    }
    const int row = n - m_array->LowerBound(1);
    return row >= 0 && row < m_model->rows() ? row : -1;
}

bool DataGrid::isModelRowSelected(int modelRow) const { return m_selBookmarks.Contains(bookmarkOfModelRow(modelRow)); }

int DataGrid::currentModelRow() const { return currentIndex().isValid() ? currentIndex().row() : -1; }

QVariant DataGrid::Bookmark() const
{
    const QModelIndex cur = currentIndex();
    return cur.isValid() ? QVariant(bookmarkOfModelRow(cur.row())) : nullBookmark();
}

void DataGrid::SetBookmark(const QVariant& bookmark)
{
    // Null or Empty commits any edit and then leaves no row current.
    if (bookmark.isNull() || !bookmark.isValid()) {
        Update();
        selectionModel()->clearCurrentIndex();
        return;
    }
    const int row = modelRowOf(bookmark);
    if (row < 0)
        throw std::out_of_range("No row for bookmark " + bookmark.toString().toStdString());
    // Keeps the current column, or column 0 when there is none.
    const QModelIndex index = m_model->index(row, qMax(Col(), 0));
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    scrollTo(index);
}

int DataGrid::Row() const
{
    const int cur = currentModelRow();
    if (cur < 0)
        return -1;
    // Counts from the top visible row: current model row 7 with row 5 at the top gives 2. rowAt(0)
    // is -1 when there are no rows, which counts as 0.
    return cur - qMax(rowAt(0), 0);
}

void DataGrid::SetRow(int row)
{
    // Counts from the top visible row too, so with row 5 at the top SetRow(2) makes model row 7
    // current.
    const int target = qMax(rowAt(0), 0) + row;
    if (row < 0 || target >= m_model->rows())
        throw std::out_of_range("No row " + std::to_string(row));
    const QModelIndex index = m_model->index(target, qMax(Col(), 0));
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    scrollTo(index);
}

int DataGrid::Col() const { return currentIndex().isValid() ? currentIndex().column() : -1; }

void DataGrid::SetCol(int col)
{
    if (col < 0 || col >= m_columns.Count())
        throw std::out_of_range("No column " + std::to_string(col));
    const int row = currentModelRow();
    // With no current row the column is only validated.
    if (row < 0)
        return;
    selectionModel()->setCurrentIndex(m_model->index(row, col), QItemSelectionModel::NoUpdate);
}

int DataGrid::RowContaining(double y) const
{
    // y is in twips in the grid's coordinates. It is converted to pixels and made relative to the
    // viewport, so a point over the header, or past the viewport, gives -1.
    const int vy = int(std::floor(y / kTwipsPerPixel)) - viewport()->geometry().top();
    if (vy < 0 || vy >= viewport()->height())
        return -1;
    const int row = rowAt(vy);
    // A point below the last row also gives -1, because rowAt finds no row there.
    return row < 0 ? -1 : row - qMax(rowAt(0), 0);
}

int DataGrid::ColContaining(double x) const
{
    const int vx = int(std::floor(x / kTwipsPerPixel)) - viewport()->geometry().left();
    if (vx < 0 || vx >= viewport()->width())
        return -1;
    return columnAt(vx);
}

double DataGrid::RowHeight() const { return verticalHeader()->defaultSectionSize() * kTwipsPerPixel; }

void DataGrid::SetRowHeight(double twips)
{
    if (twips <= 0)
        return;
    // Lets rows be made smaller than the header's minimum section size.
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(int(std::lround(twips / kTwipsPerPixel)));
}

void DataGrid::columnsChanged()
{
    // Closes any editor first, because its column may have moved or gone.
    Update();
    const int rows = m_model->rows();
    // A reset with the same row count makes the view read columnCount again.
    m_model->reset(rows);
    for (int i = 0; i < m_columns.Count(); ++i) {
        // Indexes are renumbered after a Clear or an Add so that each matches the column's
        // position.
        m_columns.Item(i).m_index = i;
        applyColumn(m_columns.Item(i));
    }
}

void DataGrid::applyColumn(const DataGridColumn& column)
{
    const int i = column.ColIndex();
    // A column the model does not count yet is left for columnsChanged to apply.
    if (i >= m_model->columnCount())
        return;
    setColumnHidden(i, !column.Visible());
    // Resizes only on a difference. resizeSection emits sectionResized, which writes the same
    // width back.
    if (column.Visible() && horizontalHeader()->sectionSize(i) != column.m_widthPx)
        horizontalHeader()->resizeSection(i, column.m_widthPx);
    // Makes the header read the caption again.
    Q_EMIT m_model->headerDataChanged(Qt::Horizontal, i, i);
    viewport()->update();
}

void DataGrid::selectionChanged() { viewport()->update(); }

void DataGrid::FitColumn(int col, const QStringList& texts)
{
    DataGridColumn& column = m_columns.Item(col);
    // The widest text as the font draws it, then the cell around it as the style draws it.
    const QFontMetrics metrics(font());
    const QString* widest = nullptr;
    int widestAdvance = -1;
    for (const QString& t : texts) {
        const int advance = metrics.horizontalAdvance(t);
        if (advance > widestAdvance) {
            widestAdvance = advance;
            widest = &t;
        }
    }
    // An empty list of texts changes nothing.
    if (!widest)
        return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.text = *widest;
    option.features |= QStyleOptionViewItem::HasDisplay;
    option.features &= ~QStyleOptionViewItem::WrapText;
    // The style's size for a cell holding the widest text, plus one pixel for the grid line and
    // the button width on a drop-down column.
    const int need = style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).width()
                     + (showGrid() ? 1 : 0) + (column.DropDown() ? kButtonWidth : 0);
    // Columns are only ever widened by this, never narrowed.
    if (need <= column.WidthPixels())
        return;
    column.SetWidthPixels(need);
    // Widening the window needs real sizes, so a hidden grid leaves it to showEvent.
    if (isVisible())
        widenWindowToColumns();
    else
        m_widenWindow = true;
}

void DataGrid::fitDropDownColumns()
{
    // Each visible drop-down column is fitted to the texts of the list's shown field and to its
    // own cells, so every entry and value shows whole.
    for (int i = 0; i < m_columns.Count(); ++i) {
        const DataGridDropDown* dd = m_columns.Item(i).DropDown();
        if (!dd || !m_columns.Item(i).Visible())
            continue;
        QStringList texts;
        if (const auto list = dd->Array()) {
            const int c = list->LowerBound(2) + dd->ListField();
            // The ContainsCol test in the condition ends the loop at once when the list has no
            // such field.
            for (int r = list->LowerBound(1); list->ContainsCol(c) && r <= list->UpperBound(1); ++r)
                texts << cellText(list->Value(r, c));
        }
        for (int r = 0; r < m_model->rows(); ++r)
            texts << cellText(m_model->cell(r, i));
        FitColumn(i, texts);
    }
}

double DataGrid::RecordSelectorsWidth() const
{
    return RecordSelectors() ? verticalHeader()->sizeHint().width() * kTwipsPerPixel : 0.0;
}

int DataGrid::WidthForColumns() const
{
    // The width that shows every visible column: both frames, the row selectors, the columns and a
    // vertical scroll bar when one would show.
    int width = 2 * frameWidth() + int(std::lround(ToPixels(RecordSelectorsWidth())));
    for (int i = 0; i < m_columns.Count(); ++i)
        if (!isColumnHidden(i))
            width += columnWidth(i);
    // The vertical scroll bar takes its room beside the columns whenever it shows.
    const int rowsHigh = m_model->rows() * verticalHeader()->defaultSectionSize();
    // The rows shown are the grid's height without its frames and a visible header. For example,
    // 20 rows of 20 pixels need 400, so a grid showing 300 scrolls and the scroll bar's width is
    // added.
    const int shownHigh = height() - 2 * frameWidth()
                          - (horizontalHeader()->isHidden() ? 0 : horizontalHeader()->sizeHint().height());
    const bool scrolls = verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn
                         || (verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded && rowsHigh > shownHigh);
    if (scrolls)
        width += style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
    return width;
}

void DataGrid::widenWindowToColumns()
{
    m_widenWindow = false;
    // A grid that is itself the window is left as it is. Otherwise the window is widened by the
    // shortfall between the needed and the current width.
    if (window() != this)
        WidenWithinScreenArea(*window(), WidthForColumns() - width());
}

void DataGrid::showEvent(QShowEvent* event)
{
    QTableView::showEvent(event);
    if (m_widenWindow)
        widenWindowToColumns();
}

void DataGrid::changeEvent(QEvent* event)
{
    QTableView::changeEvent(event);
    // A font or style change alters text widths, so drop-down columns are refitted.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitDropDownColumns();
}

bool DataGrid::cellEditable(const QModelIndex& index) const
{
    // With AllowUpdate off or a locked column, the cell is read-only to typing, clicks and
    // drop-down picks alike.
    return m_allowUpdate && index.isValid() && index.column() < m_columns.Count()
           && !m_columns.Item(index.column()).Locked();
}

QRect DataGrid::dropDownButtonRect(const QModelIndex& index) const
{
    const QRect cell = visualRect(index);
    const int w = qMin(kButtonWidth, cell.width());
    return QRect(cell.right() - w + 1, cell.top(), w, cell.height());
}

QPointF DataGrid::twipsOf(QWidget* from, const QPoint& pos) const
{
    // Maps a point from the given child widget to the grid and then to twips, the unit every mouse
    // event reports.
    const QPoint p = from->mapTo(this, pos);
    return QPointF(ToTwips(p.x()), ToTwips(p.y()));
}

void DataGrid::applyOwnSelection(int modelRow, Qt::KeyboardModifiers modifiers)
{
    const int row = bookmarkOfModelRow(modelRow);
    // A row shown before the array shrank and before the next rebind cannot be selected.
    if (!m_array || !m_array->ContainsRow(row))
        return;
    // In Simple mode each click toggles its row. In Extended mode Shift selects from the anchor to
    // the row, Ctrl toggles, and a plain click selects the row alone. Other modes select nothing
    // and leave the anchor.
    switch (m_multiSelect) {
    case dbgMultiSelectSimple:
        if (m_selBookmarks.Contains(row))
            m_selBookmarks.Remove(int(m_selBookmarks.m_order.indexOf(row)));
        else
            m_selBookmarks.Add(row);
        break;
    case dbgMultiSelectExtended:
        // With the anchor at 4, Shift-clicking 7 clears the selection and adds 4, 5, 6 and 7 in
        // that order, while Shift-clicking 2 gives 4, 3, 2.
        if (modifiers & Qt::ShiftModifier && m_anchorRow >= 0 && m_array && m_array->ContainsRow(m_anchorRow)) {
            m_selBookmarks.Clear();
            const int step = row >= m_anchorRow ? 1 : -1;
            for (int r = m_anchorRow;; r += step) {
                m_selBookmarks.Add(r);
                if (r == row)
                    break;
            }
            // The anchor stays where it was for the next Shift click.
            return;
        }
        if (modifiers & Qt::ControlModifier) {
            if (m_selBookmarks.Contains(row))
                m_selBookmarks.Remove(int(m_selBookmarks.m_order.indexOf(row)));
            else
                m_selBookmarks.Add(row);
        } else {
            m_selBookmarks.Clear();
            m_selBookmarks.Add(row);
        }
        break;
    default:
        return;
    }
    m_anchorRow = row;
}

void DataGrid::clickCell(const QModelIndex& index)
{
    // Toggles a check box or cycles a picture to its next value item. Text cells, and read-only
    // cells, are left alone.
    if (!cellEditable(index))
        return;
    const DataGridColumn& col = m_columns.Item(index.column());
    const int row = bookmarkOfModelRow(index.row());
    const int c = m_array->LowerBound(2) + index.column();
    if (!m_array->ContainsRow(row) || !m_array->ContainsCol(c))
        return;
    const QVariant old = m_array->Value(row, c);
    if (col.ColumnStyle() == DataGridColumn::CheckBox) {
        m_model->setData(index, tickValue(old, !cellTicked(old)), Qt::EditRole);
    } else if (col.ColumnStyle() == DataGridColumn::Picture && col.CycleOnClick() && !col.ValueItems().isEmpty()) {
        const int i = matchingValueItem(col.ValueItems(), old);
        // Wraps from the last item to the first. A value that matches no item gives i = -1, so the
        // first item is chosen.
        m_model->setData(index, col.ValueItems().at((i + 1) % col.ValueItems().size()).Value, Qt::EditRole);
    }
}

void DataGrid::mousePressEvent(QMouseEvent* event)
{
    // Any press held from before is dropped.
    m_heldPress.reset();
    const QModelIndex index = indexAt(event->position().toPoint());
    const bool onButton = index.isValid() && event->button() == Qt::LeftButton
                          && m_columns.Item(index.column()).DropDown()
                          && dropDownButtonRect(index).contains(event->position().toPoint());
    if (onButton) {
        // A press on the button makes its cell current, raises MouseDown and opens the list,
        // skipping the view's own press handling.
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        emitMouseDown(*event);
        openDropDown(index.column());
        return;
    }
    QTableView::mousePressEvent(event);
    // A press outside any cell still raises MouseDown.
    if (!index.isValid()) {
        emitMouseDown(*event);
        return;
    }
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    // A plain press on a row of a several-row selection may start a drag of them all: it acts
    // as a click only when the button comes up without one.
    if (event->button() == Qt::LeftButton && ShiftOf(event->modifiers()) == 0 && m_selBookmarks.Count() > 1
        && m_selBookmarks.Contains(bookmarkOfModelRow(index.row()))) {
        // The press is kept with its row and the reading count, so mouseReleaseEvent can act on it
        // later.
        m_heldPress.reset(event->clone());
        m_heldRow = bookmarkOfModelRow(index.row());
        m_heldRowsRead = m_rowsRead;
        return;
    }
    pressed(*event, index);
}

void DataGrid::selectorPressed(const QMouseEvent& event)
{
    m_heldPress.reset();
    // The index in the row-selector strip is the model row.
    const int row = verticalHeader()->logicalIndexAt(event.position().toPoint());
    if (row < 0)
        return;
    // Any edit is committed before the current row moves.
    Update();
    selectionModel()->setCurrentIndex(m_model->index(row, qMax(Col(), 0)), QItemSelectionModel::NoUpdate);
    if (event.button() == Qt::LeftButton)
        applyOwnSelection(row, event.modifiers());
}

void DataGrid::pressed(const QMouseEvent& event, const QModelIndex& index)
{
    // A left press updates the selection and then clicks the cell. Presses of every button raise
    // MouseDown.
    if (event.button() == Qt::LeftButton) {
        applyOwnSelection(index.row(), event.modifiers());
        clickCell(index);
    }
    emitMouseDown(event);
}

void DataGrid::emitMouseDown(const QMouseEvent& event)
{
    const QPointF p = twipsOf(viewport(), event.position().toPoint());
    fire([&] { Q_EMIT MouseDown(ButtonOf(event.button()), ShiftOf(event.modifiers()), p.x(), p.y()); });
}

void DataGrid::mouseMoveEvent(QMouseEvent* event)
{
    QTableView::mouseMoveEvent(event);
    const QPointF p = twipsOf(viewport(), event->position().toPoint());
    fire([&] { Q_EMIT MouseMove(ButtonsOf(event->buttons()), ShiftOf(event->modifiers()), p.x(), p.y()); });
}

void DataGrid::mouseReleaseEvent(QMouseEvent* event)
{
    QTableView::mouseReleaseEvent(event);
    // Only a release of the button that was held counts. The press is moved out so that it acts
    // once at most.
    if (m_heldPress && m_heldPress->button() == event->button()) {
        const std::unique_ptr<QMouseEvent> press = std::move(m_heldPress);
        const QModelIndex index = indexAt(press->position().toPoint());
        // Acted on only where the point still shows the row pressed: MouseDown's handlers find
        // the row by the point.
        if (index.isValid() && m_heldRowsRead == m_rowsRead && bookmarkOfModelRow(index.row()) == m_heldRow)
            pressed(*press, index);
    }
    const QPointF p = twipsOf(viewport(), event->position().toPoint());
    // MouseUp is raised for every release.
    fire([&] { Q_EMIT MouseUp(ButtonOf(event->button()), ShiftOf(event->modifiers()), p.x(), p.y()); });
}

void DataGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTableView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        fire([&] { Q_EMIT DblClick(); });
}

bool DataGrid::keySwallowed(QKeyEvent* event)
{
    // Raises KeyDown for a key that has a code, then KeyPress for one that gives a character. Each
    // value is checked again after its handlers, and zero then means the key is taken, so the
    // function returns true.
    int keyCode = KeyCodeOf(event->key());
    if (keyCode != 0) {
        fire([&] { Q_EMIT KeyDown(keyCode, ShiftOf(event->modifiers())); });
        if (keyCode == 0)
            return true;
    }
    int keyAscii = KeyAsciiOf(*event);
    if (keyAscii != 0) {
        fire([&] { Q_EMIT KeyPress(keyAscii); });
        if (keyAscii == 0)
            return true;
    }
    return false;
}

void DataGrid::focusInEvent(QFocusEvent* event)
{
    // Focus alone does not make a row current: a grid whose bookmark is Null stays so.
    const bool hadCurrent = currentIndex().isValid();
    QTableView::focusInEvent(event);
    if (!hadCurrent && currentIndex().isValid())
        selectionModel()->clearCurrentIndex();
}

void DataGrid::keyPressEvent(QKeyEvent* event)
{
    if (keySwallowed(event)) {
        event->accept();
        return;
    }
    const QModelIndex cur = currentIndex();
    // F4 or Alt+Down opens the list of a drop-down column.
    const bool openList = event->key() == Qt::Key_F4
                          || (event->key() == Qt::Key_Down && event->modifiers() & Qt::AltModifier);
    if (openList && cur.isValid() && m_columns.Item(cur.column()).DropDown()) {
        openDropDown(cur.column());
        return;
    }
    // Space toggles or cycles a cell that is not a text cell.
    if (event->key() == Qt::Key_Space && cur.isValid() && m_columns.Item(cur.column()).ColumnStyle() != DataGridColumn::Text) {
        clickCell(cur);
        return;
    }
    // A key that starts an edit is passed on to the new editor: it was already raised here.
    m_inKeyPress = true;
    QTableView::keyPressEvent(event);
    m_inKeyPress = false;
}

bool DataGrid::eventFilter(QObject* watched, QEvent* event)
{
    // Keys typed into the editor raise the grid's key events, except the key that opened it, which
    // keyPressEvent has already raised. A swallowed key never reaches the editor.
    if (event->type() == QEvent::KeyPress && !m_inKeyPress && watched == openEditor()) {
        if (keySwallowed(static_cast<QKeyEvent*>(event)))
            return true;
    }
    // The windows hear presses on the headers as presses on the grid; on a row selector the press
    // is on its row (RowContaining finds it), which it makes current and selects as a click would.
    const bool captions = watched == horizontalHeader()->viewport();
    const bool selectors = watched == verticalHeader()->viewport();
    if ((captions || selectors)
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)) {
        auto* me = static_cast<QMouseEvent*>(event);
        const QPointF p = twipsOf(static_cast<QWidget*>(watched), me->position().toPoint());
        if (event->type() == QEvent::MouseButtonPress) {
            // The selector press comes first, so MouseDown's handlers already see the new current
            // row.
            if (selectors)
                selectorPressed(*me);
            fire([&] { Q_EMIT MouseDown(ButtonOf(me->button()), ShiftOf(me->modifiers()), p.x(), p.y()); });
        } else {
            fire([&] { Q_EMIT MouseUp(ButtonOf(me->button()), ShiftOf(me->modifiers()), p.x(), p.y()); });
        }
    }
    return QTableView::eventFilter(watched, event);
}

void DataGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Tab and Shift+Tab leave a cell being typed in as they leave any other: the next cell becomes
    // current without opening for typing, so a cell with a list shows its button and takes clicks.
    if (hint != QAbstractItemDelegate::EditNextItem && hint != QAbstractItemDelegate::EditPreviousItem) {
        QTableView::closeEditor(editor, hint);
        return;
    }
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    // The next or previous cell comes from the view's own cursor movement and is made current
    // without an editor.
    const QModelIndex next = moveCursor(hint == QAbstractItemDelegate::EditNextItem ? MoveNext : MovePrevious, Qt::NoModifier);
    if (next.isValid())
        selectionModel()->setCurrentIndex(next, QItemSelectionModel::NoUpdate);
}

bool DataGrid::PressHeld() const
{
    // Not when the button came up elsewhere (a window that took the mouse meanwhile).
    return m_heldPress && (QGuiApplication::mouseButtons() & m_heldPress->button());
}

void DataGrid::OLEDrag()
{
    // The press that led here was the start of the drag, not a click.
    m_heldPress.reset();
    // A drag already under way is not started again, for example from a handler.
    if (m_dragging)
        return;
    m_dragging = true;
    fire([&] { Q_EMIT OLEStartDrag(); });
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    QStringList rows;
    // The rows go in selection order, one bookmark per line, as UTF-8 under kGridRowsMimeType.
    for (const int r : std::as_const(m_selBookmarks.m_order))
        rows << QString::number(r);
    mime->setData(QString::fromLatin1(kGridRowsMimeType), rows.join(QLatin1Char('\n')).toUtf8());
    drag->setMimeData(mime);
    // Without a runner, QDrag::exec allows copy and move, with copy as the default.
    const Qt::DropAction action = dragRunner() ? dragRunner()(*drag) : drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    drag->deleteLater();
    m_dragging = false;
    // A move maps to vbDropEffectMove, a copy to vbDropEffectCopy and anything else to
    // vbDropEffectNone.
    const int effect = action == Qt::MoveAction ? vbDropEffectMove : action == Qt::CopyAction ? vbDropEffectCopy : vbDropEffectNone;
    fire([&] { Q_EMIT OLECompleteDrag(effect); });
}

void DataGrid::SetDragRunner(DragRunner runner) { dragRunner() = std::move(runner); }

void DataGrid::openDropDown(int col)
{
    DataGridDropDown* dd = m_columns.Item(col).DropDown();
    if (!dd || !currentIndex().isValid())
        return;
    // Commits any edit first, then lets ButtonClick handlers fill or change the list.
    Update();
    fire([&] { Q_EMIT ButtonClick(col); });
    // A handler may have cleared the row or the list.
    if (!currentIndex().isValid() || m_columns.Item(col).DropDown() != dd)
        return;
    // The button's column becomes current, so dropDownPicked writes to the cell the list opened
    // on.
    SetCol(col);
    dd->open(this, col);
}

void DataGrid::dropDownPicked(int col, int listRow)
{
    const QModelIndex index = currentIndex().isValid() ? m_model->index(currentIndex().row(), col) : QModelIndex();
    // Nothing is written when no row is current or the cell is read-only.
    if (!index.isValid() || !cellEditable(index))
        return;
    const auto list = m_columns.Item(col).DropDown()->Array();
    const int c = list ? list->LowerBound(2) + m_columns.Item(col).DropDown()->ListField() : 0;
    if (!list || !list->ContainsRow(listRow) || !list->ContainsCol(c))
        return;
    // Writes the value of the list's field into the cell, then raises ItemPicked and ComboSelect.
    // rowChanged between them repaints the row after the ItemPicked handlers.
    m_model->setData(index, list->Value(listRow, c), Qt::EditRole);
    fire([&] { Q_EMIT m_columns.Item(col).DropDown()->ItemPicked(listRow); });
    m_model->rowChanged(index.row());
    fire([&] { Q_EMIT ComboSelect(col); });
}

// ---- drop-down ----

DataGridDropDown::DataGridDropDown(QWidget* parent) : QFrame(parent, Qt::Popup), m_list(new DataGrid(this))
{
    setFrameShape(QFrame::Box);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_list);
    // The list itself is read-only, has no row selectors and selects nothing beyond its current
    // row.
    m_list->SetAllowUpdate(false);
    m_list->SetMultiSelect(DataGrid::dbgMultiSelectNone);
    m_list->SetRecordSelectors(false);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The popup filters keys on the list and mouse events on the list's viewport.
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    // No captions unless a column is given one: an empty strip would look like an entry. The
    // list is made as wide as its entries when it opens.
    m_list->horizontalHeader()->hide();
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list's current row follows the pointer, the list staying where it is (see eventFilter);
    // a click picks.
    connect(m_list, &DataGrid::MouseMove, this, [this](int, int, double, double y) {
        // y arrives in the list's twips, and the row under it becomes current in the current
        // column.
        const int r = m_list->RowContaining(y);
        if (r >= 0)
            m_list->selectionModel()->setCurrentIndex(m_list->model()->index(qMax(m_list->rowAt(0), 0) + r, qMax(m_list->Col(), 0)),
                                                      QItemSelectionModel::NoUpdate);
    });
    connect(m_list, &DataGrid::MouseUp, this, [this](int button, int, double, double y) {
        // Only a left release over an entry picks. A release past the entries does nothing.
        if (button == vbLeftButton && m_list->RowContaining(y) >= 0)
            pick();
    });
    hide();
}

DataGridDropDown::~DataGridDropDown() = default;

void DataGridDropDown::SetArray(std::shared_ptr<XArrayDB> array) { m_list->SetArray(std::move(array)); }
std::shared_ptr<XArrayDB> DataGridDropDown::Array() const { return m_list->Array(); }
void DataGridDropDown::ReBind()
{
    m_list->ReBind();
    // Refits every grid that uses this list and still exists. QPointer turns to null for one that
    // was destroyed.
    for (const QPointer<DataGrid>& grid : std::as_const(m_grids))
        if (grid)
            grid->fitDropDownColumns();
}
DataGridColumns& DataGridDropDown::Columns() { return m_list->Columns(); }
DataGridColumn& DataGridDropDown::Columns(int index) { return m_list->Columns(index); }
double DataGridDropDown::RowHeight() const { return m_list->RowHeight(); }
void DataGridDropDown::SetRowHeight(double twips) { m_list->SetRowHeight(twips); }
QVariant DataGridDropDown::Bookmark() const { return m_list->Bookmark(); }
bool DataGridDropDown::IsOpen() const { return isVisible(); }

void DataGridDropDown::SetHeight(double twips)
{
    // Negative values are ignored. Zero means that open() uses its default.
    if (twips >= 0)
        m_heightTwips = twips;
}

void DataGridDropDown::SetWidth(double twips)
{
    if (twips >= 0)
        m_widthTwips = twips;
}

void DataGridDropDown::open(DataGrid* grid, int col)
{
    m_grid = grid;
    m_gridCol = col;
    const QModelIndex cell = grid->currentIndex();
    const QRect r = grid->visualRect(cell);
    // The width defaults to the cell's, and the height to eight rows plus two pixels. With
    // 16-pixel rows that is 130, and both are at least 20 pixels.
    const int w = m_widthTwips > 0 ? int(std::lround(ToPixels(m_widthTwips))) : r.width();
    const int h = m_heightTwips > 0 ? int(std::lround(ToPixels(m_heightTwips)))
                                    : int(std::lround(ToPixels(RowHeight()))) * 8 + 2;
    // The popup sits just below the cell, in screen coordinates.
    const QPoint at = grid->viewport()->mapToGlobal(QPoint(r.left(), r.bottom() + 1));
    const int height = qMax(h, 20);
    // fitList may make the popup wider than asked.
    setGeometry(at.x(), at.y(), fitList(qMax(w, 20), height), height);
    // Start on the entry the cell holds.
    const QString text = cell.data(Qt::EditRole).toString();
    if (const auto a = Array()) {
        const int c = a->LowerBound(2) + m_listField;
        // The first entry whose field text equals the cell's text becomes current. When none
        // matches, the list's current row stays as it was.
        for (int row = a->LowerBound(1); a->ContainsCol(c) && row <= a->UpperBound(1); ++row) {
            if (a->Value(row, c).toString() == text) {
                m_list->SetBookmark(row);
                break;
            }
        }
    }
    show();
    m_list->setFocus();
}

int DataGridDropDown::fitList(int width, int height)
{
    QAbstractItemModel* model = m_list->model();
    // Captions show only when some visible column has one.
    bool captions = false;
    int lastShown = -1;
    for (int c = 0; c < Columns().Count(); ++c) {
        if (!Columns(c).Visible())
            continue;
        captions = captions || !Columns(c).Caption().isEmpty();
        lastShown = c;
    }
    m_list->horizontalHeader()->setVisible(captions);
    // What the popup's frame, its margins and the list's frame take on each axis.
    const QMargins margins = layout()->contentsMargins();
    const int frames = 2 * (frameWidth() + m_list->frameWidth()) + margins.left() + margins.right();
    const int shownRows = height - 2 * (frameWidth() + m_list->frameWidth()) - margins.top() - margins.bottom()
                          - (captions ? m_list->horizontalHeader()->sizeHint().height() : 0);
    // Decided here, not left to the view, so that the widths below fit it at once.
    const bool scrolls = model->rowCount() * m_list->verticalHeader()->defaultSectionSize() > shownRows;
    m_list->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    const int scrollBar =
        scrolls ? m_list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_list->verticalScrollBar()) : 0;
    // Every column shows its longest entry whole, as the cells draw it (their margins and the
    // grid line included); the last one also takes what is left over.
    QStyleOptionViewItem option;
    m_list->initViewItemOption(&option);
    const int gridLine = m_list->showGrid() ? 1 : 0;
    int used = frames + scrollBar;
    int lastNeed = 0;
    // Each visible column before the last is widened to its widest entry. The last column gets the
    // rest of the width, and at least its widest entry.
    for (int c = 0; c <= lastShown; ++c) {
        if (!Columns(c).Visible())
            continue;
        int need = 0;
        for (int row = 0; row < model->rowCount(); ++row)
            need = qMax(need, m_list->itemDelegate()->sizeHint(option, model->index(row, c)).width() + gridLine);
        if (c == lastShown) {
            lastNeed = need;
            break;
        }
        if (Columns(c).WidthPixels() < need)
            Columns(c).SetWidthPixels(need);
        used += Columns(c).WidthPixels();
    }
    // If 200 is asked, frames and scroll bar take 20 and the first column 60, used is 80. A last
    // column needing 50 gets 120. If it needed 150, the width grows to 230 and the last column
    // gets 150.
    width = qMax(width, used + lastNeed);
    if (lastShown >= 0)
        Columns(lastShown).SetWidthPixels(width - used);
    return width;
}

void DataGridDropDown::pick()
{
    // The bookmark and target are taken before Close hides the popup. A Null bookmark picks
    // nothing.
    const QVariant bm = m_list->Bookmark();
    DataGrid* grid = m_grid;
    const int col = m_gridCol;
    Close();
    if (grid && !bm.isNull())
        grid->dropDownPicked(col, bm.toInt());
}

void DataGridDropDown::Close()
{
    // Focus goes back to the grid that opened the list.
    hide();
    if (m_grid)
        m_grid->setFocus();
}

bool DataGridDropDown::eventFilter(QObject* watched, QEvent* event)
{
    // The pointer never scrolls the list: over an entry shown in part, the list would move the next
    // entry under it, to be highlighted and picked unseen. Keys scroll to the entry they reach.
    if (watched == m_list->viewport()) {
        switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
            // Any pointer action turns auto-scroll off, and the next key turns it back on.
            m_list->setAutoScroll(false);
            break;
        default:
            break;
        }
    }
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        m_list->setAutoScroll(true);
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Escape closes the list without picking, and Enter or Return picks the current entry.
        // Both keys stop there.
        if (key == Qt::Key_Escape) {
            Close();
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            pick();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

} // namespace ui
