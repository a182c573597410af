/*
 * Builds and runs the main window of a mail program: a folder tree, a message grid and an address
 * grid, a message preview with a header and an attachments button, draggable dividers and a
 * two-panel status line. The constructor creates the controls and menus, and Form_Load later sets
 * up the grid columns, caches the default folders and wires the delivery spooler and the
 * item-change hook. Geometry lives in a separate layout model, layout_, in its own units.
 * feedLayout copies the widgets' sizes and menu ticks into it, a layout method recomputes, and
 * applyLayout pushes rectangles and visibility back. Resizing, the View menu and divider drags all
 * follow this order. Commands run through runCommand, which turns a std::exception into an error
 * box, and an application-wide event filter blocks input while busy_ is set.
 */
#include "mainwindow/Form1.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFile>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>

#include "core/Conversions.h"
#include "core/Globals.h"
#include "core/OLAPP.h"
#include "platform/db/Connection.h"
#include "platform/mail/Application.h"
#include "platform/mail/MAPIFolder.h"
#include "platform/mail/MailItem.h"
#include "platform/mail/send/Spooler.h"
#include "platform/mail/windows/MailWindows.h"
#include "platform/ui/DataFolder.h"
#include "platform/ui/UiServices.h"

namespace {
// The window most recently constructed. The destructor clears it only if it still points at that
// window, so Instance() returns null once that window is gone.
Form1* g_instance = nullptr;
} // namespace

// Returns the global namespace, or throws MailError when it is empty. A command run through
// runCommand then shows the "not running" text instead of using a null pointer.
mail::NameSpacePtr RequireNameSpace()
{
    if (!MAPINameSpace) throw mail::MailError(QStringLiteral("The mail host is not running."));
    return MAPINameSpace;
}

namespace {
// The one generic message shared by ShowItemError and ItemErrorText.
const char* const kItemError = "There was an error processing selected item(s).  Some of the selected item(s) may have been "
                               "deleted or are not Mail Messages.  Check the Item(s) and Refresh the list to remedy.";
} // namespace

// resetPointer lets a caller that set a busy cursor restore the arrow before the box appears.
void ShowItemError(bool resetPointer)
{
    if (resetPointer) ui::SetMousePointer(ui::vbArrow);
    ui::MsgBox(QString::fromLatin1(kItemError), ui::vbCritical);
}

// A QueueRefusal carries its own message, which is returned as it is. Any other exception type
// yields the generic item text.
QString ItemErrorText(const std::exception& failure)
{
    if (const auto* refusal = dynamic_cast<const mail::QueueRefusal*>(&failure)) return refusal->message();
    return QString::fromLatin1(kItemError);
}

// Same guard as RequireNameSpace, for the application object.
mail::ApplicationPtr RequireApplication()
{
    if (!OutlookApp) throw mail::MailError(QStringLiteral("The mail host is not running."));
    return OutlookApp;
}

// Each selection bookmark is turned into a row number through Val on its text, so bookmark "3"
// gives row 3. The rows keep the order of the grid's selection collection.
QList<int> SelectedRows(ui::DataGrid* grid)
{
    QList<int> rows;
    auto& sel = grid->SelBookmarks();
    rows.reserve(sel.Count());
    for (int i = 0; i < sel.Count(); ++i) rows << int(Val(sel.Item(i).toString()));
    return rows;
}

// Doubles each ampersand so Qt shows it literally instead of turning the next letter into a
// mnemonic: "Q&A" becomes "Q&&A" and displays as "Q&A".
QString MenuCaption(const QString& text)
{
    QString s = text;
    s.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return s;
}

namespace {
// The system colour references the layouts use, in the window's palette.
QColor SystemColor(const QPalette& pal, std::uint32_t ref)
{
    // Any reference other than the two named ones falls back to the button colour.
    switch (ref) {
    case Form1Layout::ColorAppWorkspace: return pal.color(QPalette::Dark);
    case Form1Layout::ColorWindow: return pal.color(QPalette::Base);
    default: return pal.color(QPalette::Button);
    }
}

// Only the Window role is set. The dividers fill their background, so this is the colour they
// paint.
void SetBackColor(QWidget* w, const QColor& c)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, c);
    w->setPalette(pal);
}
// The widget kinds that handle Cut, Copy and Paste keys themselves; eventFilter lets these keep
// those keys.
bool isTextBox(QObject* o)
{
    return qobject_cast<QLineEdit*>(o) || qobject_cast<QTextEdit*>(o) || qobject_cast<QPlainTextEdit*>(o)
           || qobject_cast<QAbstractSpinBox*>(o);
}
} // namespace

// ---------------------------------------------------------------------------------------------
StatusBarPanels::StatusBarPanels(QWidget* parent) : QFrame(parent)
{
    // Each panel is a sunken plain-text label, so text taken from mail is never read as rich text.
    for (QLabel*& p : panels_) {
        p = new QLabel(this);
        p->setTextFormat(Qt::PlainText);
        p->setFrameShape(QFrame::Panel);
        p->setFrameShadow(QFrame::Sunken);
    }
}

// Indexes are 1-based. Only 1 and 2 map to a label; any other index gives null, which the setters
// use to ignore it.
QLabel* StatusBarPanels::panel(int index) const { return index == 1 || index == 2 ? panels_[index - 1] : nullptr; }

// Returns the full stored text, not the possibly elided text the label shows.
QString StatusBarPanels::PanelText(int index) const { return panel(index) ? texts_[index - 1] : QString(); }

// The full text is kept in texts_, and fit decides what the label can show.
void StatusBarPanels::SetPanelText(int index, const QString& text)
{
    if (!panel(index)) return;
    texts_[index - 1] = text;
    fit(index - 1);
}

// The tooltip depends on whether the text was cut, so setting a tip also refits.
void StatusBarPanels::SetPanelTip(int index, const QString& tip)
{
    if (!panel(index)) return;
    tips_[index - 1] = tip;
    fit(index - 1);
}

// slot is 0-based. The text is elided on the right to the room left. If it fits, the tooltip is
// just the tip. If it is cut, the tooltip is the full text, a blank line, then the tip, for
// example "Sent 3 of 10 messages\n\nDetails".
void StatusBarPanels::fit(int slot)
{
    QLabel* p = panels_[slot];
    const QString& text = texts_[slot];
    const QString& tip = tips_[slot];
    // A framed label indents its text by half an "x"; an "x" keeps the end clear of the frame too.
    const QFontMetrics fm = p->fontMetrics();
    // Contents width minus both margins minus one "x". With 200 px of contents, margin 0 and an
    // "x" 7 px wide, the room is 193 px. qMax keeps a narrow panel from passing a negative width.
    const int room = p->contentsRect().width() - 2 * p->margin() - fm.horizontalAdvance(QLatin1Char('x'));
    const QString shown = fm.elidedText(text, Qt::ElideRight, qMax(0, room));
    p->setText(shown);
    if (shown == text) p->setToolTip(tip);
    else p->setToolTip(tip.isEmpty() ? text : text + QStringLiteral("\n\n") + tip);
}

// Returns the stored width for panel 1 or 2 and 0 for any other index.
double StatusBarPanels::PanelWidth(int index) const { return index == 1 || index == 2 ? widths_[index - 1] : 0; }

void StatusBarPanels::SetPanelWidth(int index, double twips)
{
    // A negative width is refused: the panel keeps the one it had.
    if ((index != 1 && index != 2) || twips < 0) return;
    // Both panels are moved because panel 2 starts where panel 1 ends.
    widths_[index - 1] = twips;
    place();
}

// Elision depends on each label's width, so a resize places and refits both panels.
void StatusBarPanels::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    place();
}

// Panel 1 sits at x 0 and panel 2 directly to its right, both at full height. If Px of the first
// width is 120, panel 2 starts at x 120 with its own stored width, not with whatever width
// remains.
void StatusBarPanels::place()
{
    const int w1 = Form1::Px(widths_[0]);
    panels_[0]->setGeometry(0, 0, w1, height());
    panels_[1]->setGeometry(w1, 0, Form1::Px(widths_[1]), height());
    for (int slot = 0; slot < 2; ++slot) fit(slot);
}

// ---------------------------------------------------------------------------------------------
Form1::Form1(QWidget* parent) : QMainWindow(parent)
{
    // Registers the instance before anything else. xa and ex are created before buildControls
    // because it binds the grids to them.
    g_instance = this;
    setObjectName(QStringLiteral("Form1"));
    xa = std::make_shared<ui::XArrayDB>();
    ex = std::make_shared<ui::XArrayDB>();
    buildControls();
    buildMenus();
    resize(760, 520);
    // Filtering the whole application lets this window see events of its child widgets, such as
    // the dividers, the grid viewport and the header. Events of other windows pass through too, so
    // eventFilter checks window() == this where it matters.
    qApp->installEventFilter(this);
}

Form1::~Form1()
{
    // The itemChanged hook captures this, so it is cleared here before the window is gone.
    qApp->removeEventFilter(this);
    mail::Hooks().itemChanged = nullptr;
    if (g_instance == this) g_instance = nullptr;
}

Form1* Form1::Instance() { return g_instance; }

void Form1::buildControls()
{
    // Every control is a child of client_ with no Qt layout; its geometry comes only from
    // applyLayout.
    client_ = new QWidget(this);
    setCentralWidget(client_);

    Toolbar1 = new QToolBar(client_);
    Toolbar1->setObjectName(QStringLiteral("Toolbar1"));
    Toolbar1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    for (const char* caption : {"New Address", "New Folder", "Compose", "Open", "Reply", "Print", "Delete", "Get Mail",
                                "Properties", "Help"}) {
        const QString c = QString::fromLatin1(caption);
        QAction* a = Toolbar1->addAction(c);
        a->setObjectName(QStringLiteral("Toolbar1:") + c);
        // The action count right after adding, so the buttons are numbered from 1: "New Address"
        // is 1 and "Help" is 10.
        const int index = int(Toolbar1->actions().size());
        // Each click goes through runCommand, so an exception in Toolbar1_ButtonClick becomes an
        // error box.
        connect(a, &QAction::triggered, this, [this, index] { runCommand([this, index] { Toolbar1_ButtonClick(index); }); });
    }
    setupToolbarLook();

    SSPanel2 = new QFrame(client_);
    SSPanel2->setFrameShape(QFrame::StyledPanel);
    const QFont tahoma(QStringLiteral("Tahoma"));
    lblLeftPane = new QLabel(QStringLiteral(" Folders"), SSPanel2);
    lblRightPane = new QLabel(QStringLiteral(" Folder Members"), SSPanel2);
    for (QLabel* l : {lblLeftPane, lblRightPane}) {
        l->setFont(tahoma);
        l->setTextFormat(Qt::PlainText);
    }

    TreeView1 = new ui::TreeView(client_);
    TreeView1->setObjectName(QStringLiteral("TreeView1"));
    TreeView1->setToolTip(QStringLiteral("Right Click Mouse To Display Menu Options"));
    TreeView1->setHeaderHidden(true);
    TreeView1->SetImageList({style()->standardIcon(QStyle::SP_DirIcon), style()->standardIcon(QStyle::SP_DirClosedIcon)});
    connect(TreeView1, &ui::TreeView::MouseUp, this, &Form1::TreeView1_MouseUp);
    connect(TreeView1, &ui::TreeView::KeyDown, this, &Form1::TreeView1_KeyDown);

    TDBGrid1 = new ui::DataGrid(client_);
    TDBGrid1->setObjectName(QStringLiteral("TDBGrid1"));
    TDBGrid1->setToolTip(QStringLiteral("Right Click Mouse To Display Options"));
    TDBGrid2 = new ui::DataGrid(client_);
    TDBGrid2->setObjectName(QStringLiteral("TDBGrid2"));
    TDBGrid2->setToolTip(QStringLiteral("Right Click Mouse To Display Menu Options"));
    // TDBGrid1 gets seven columns and TDBGrid2 four. setupGridColumns and Form_Load index up to
    // column 6 and column 3, so a different count must change them too.
    for (int i = 0; i < 7; ++i) TDBGrid1->Columns().Add();
    for (int i = 0; i < 4; ++i) TDBGrid2->Columns().Add();
    // These bindings hold only until Form_Load, which binds the grids to separate placeholder
    // arrays.
    TDBGrid1->SetArray(xa);
    TDBGrid2->SetArray(ex);
    TDBGrid2->hide();

    // The dividers are plain frames; splitterEvent turns their mouse events into layout drags.
    vDiv1 = new QFrame(client_);
    vDiv2 = new QFrame(client_);
    hDiv1 = new QFrame(client_);
    hDiv2 = new QFrame(client_);
    for (QFrame* d : {vDiv1, vDiv2}) d->setCursor(Qt::SplitHCursor);
    for (QFrame* d : {hDiv1, hDiv2}) d->setCursor(Qt::SplitVCursor);
    // Without auto-fill the Window colour set by SetBackColor would not be painted.
    for (QFrame* d : {vDiv1, vDiv2, hDiv1, hDiv2}) d->setAutoFillBackground(true);
    // Lets the layout model raise a widget by its enum; an enum with no widget is ignored.
    layout_.BringToFront = [this](Form1Layout::Control c) {
        if (QWidget* w = widgetOf(c)) w->raise();
    };

    msgPane = new QTextEdit(client_);
    msgPane->setReadOnly(true);
    // The preview pane shows only plain text.
    msgPane->setAcceptRichText(false);
    msgPane->setFont(QFont(QStringLiteral("Courier New")));
    WebBrowser1 = new PreviewBrowser(client_);
    WebBrowser1->hide();

    msgPaneHeader = new QFrame(client_);
    msgPaneHeader->setFrameShape(QFrame::NoFrame);
    Label1 = new QLabel(QStringLiteral("From:"), msgPaneHeader);
    Label2 = new QLabel(QStringLiteral("To:"), msgPaneHeader);
    Label3 = new QLabel(QStringLiteral("Subj:"), msgPaneHeader);
    Label4 = new QLabel(QStringLiteral("Cc:"), msgPaneHeader);
    QFont captionFont = Label1->font();
    captionFont.setBold(true);
    for (QLabel* l : {Label1, Label2, Label3, Label4}) l->setFont(captionFont);
    // The header values are plain text with no interaction, so sender or subject text is never
    // read as markup or selected.
    lblMessageHeaderFrom = new QLabel(msgPaneHeader);
    lblMessageHeaderTo = new QLabel(msgPaneHeader);
    lblMessageHeaderSubject = new QLabel(msgPaneHeader);
    lblMessageHeaderCC = new QLabel(msgPaneHeader);
    for (QLabel* l : {lblMessageHeaderFrom, lblMessageHeaderTo, lblMessageHeaderSubject, lblMessageHeaderCC}) {
        l->setTextFormat(Qt::PlainText);
        l->setTextInteractionFlags(Qt::NoTextInteraction);
    }
    Toolbar2 = new QToolBar(msgPaneHeader);
    // Toolbar2 starts hidden, and feedLayout passes that hidden flag on to the layout.
    QAction* attButton = Toolbar2->addAction(style()->standardIcon(QStyle::SP_FileIcon), QString());
    attButton->setToolTip(QStringLiteral("Attachments"));
    connect(attButton, &QAction::triggered, this, &Form1::Toolbar2_ButtonClick);
    Toolbar2->hide();

    StatusBar1 = new StatusBarPanels(client_);
    // Called last, once both grids exist.
    ConnectGridEvents();
}

// The action is named after its member so it can be found by objectName. Its click runs the
// handler through runCommand, and the action is returned so the caller can store it.
QAction* Form1::command(QMenu* menu, const char* name, const QString& caption, void (Form1::*handler)())
{
    QAction* a = menu->addAction(caption);
    a->setObjectName(QString::fromLatin1(name));
    connect(a, &QAction::triggered, this, [this, handler] { runCommand([this, handler] { (this->*handler)(); }); });
    return a;
}

// On any std::exception the cursor is reset, because a handler may have set a busy pointer, and
// what() is shown as UTF-8 in a critical box. Exceptions not derived from std::exception pass on.
void Form1::runCommand(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        ui::SetMousePointer(ui::vbArrow);
        ui::MsgBox(QString::fromUtf8(e.what()), ui::vbCritical);
    }
}

void Form1::buildMenus()
{
    QMenuBar* bar = menuBar();
    filem = bar->addMenu(QStringLiteral("&File"));
    filem_new = command(filem, "filem_new", QStringLiteral("&New Message"), &Form1::filem_new_Click);
    filem_open = command(filem, "filem_open", QStringLiteral("Open Message"), &Form1::filem_open_Click);
    filem->addSeparator();
    filem_print = command(filem, "filem_print", QStringLiteral("Print"), &Form1::filem_print_Click);
    filem_printsetup = command(filem, "filem_printsetup", QStringLiteral("Print Setup"), &Form1::filem_printsetup_Click);
    filem->addSeparator();
    // Closing the window unloads it (shutdown).
    filem_exit = filem->addAction(QStringLiteral("Exit"));
    filem_exit->setObjectName(QStringLiteral("filem_exit"));
    // Exit goes through close(), so closeEvent's checks for open compose windows and running
    // transfers still apply.
    connect(filem_exit, &QAction::triggered, this, &QWidget::close);

    mnuEdit = bar->addMenu(QStringLiteral("&Edit"));
    mnuEdit_Cut = mnuEdit->addAction(QStringLiteral("Cut"));
    mnuEdit_Cut->setObjectName(QStringLiteral("mnuEdit_Cut"));
    // Cut, Copy and Paste only get shortcuts here. eventFilter hands these keys to a focused text
    // box.
    mnuEdit_Cut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    mnuEdit_Copy = mnuEdit->addAction(QStringLiteral("Copy"));
    mnuEdit_Copy->setObjectName(QStringLiteral("mnuEdit_Copy"));
    mnuEdit_Copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    mnuEdit_Paste = mnuEdit->addAction(QStringLiteral("Paste"));
    mnuEdit_Paste->setObjectName(QStringLiteral("mnuEdit_Paste"));
    mnuEdit_Paste->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    mnuEdit->addSeparator();
    mnuEdit_SelectAll = command(mnuEdit, "mnuEdit_SelectAll", QStringLiteral("Select All"), &Form1::mnuEdit_SelectAll_Click);
    mnuEdit->addSeparator();
    mnuEdit_Delete = command(mnuEdit, "mnuEdit_Delete", QStringLiteral("Delete"), &Form1::mnuEdit_Delete_Click);

    mnuView = bar->addMenu(QStringLiteral("View"));
    mnuViewFolderList = mnuView->addAction(QStringLiteral("View Folder List..."));
    mnuViewFolderList->setObjectName(QStringLiteral("mnuViewFolderList"));
    mnuViewMessagePane = mnuView->addAction(QStringLiteral("View Message Preview"));
    mnuViewMessagePane->setObjectName(QStringLiteral("mnuViewMessagePane"));
    for (QAction* a : {mnuViewFolderList, mnuViewMessagePane}) a->setCheckable(true);
    // The handlers flip the tick themselves.
    // Qt has ticked or unticked the item already; the handlers flip it themselves.
    connect(mnuViewFolderList, &QAction::triggered, this, [this] {
        // So when the click handler runs, the action shows its state from before the click, which
        // feedLayout copies into the layout as the state to flip.
        mnuViewFolderList->setChecked(!mnuViewFolderList->isChecked());
        mnuViewFolderList_Click();
    });
    connect(mnuViewMessagePane, &QAction::triggered, this, [this] {
        mnuViewMessagePane->setChecked(!mnuViewMessagePane->isChecked());
        mnuViewMessagePane_Click();
    });

    mnuSetup = bar->addMenu(QStringLiteral("Setup"));
    mnuSetupCustomFields = command(mnuSetup, "mnuSetupCustomFields", QStringLiteral("Custom Fields"),
        &Form1::mnuSetupCustomFields_Click);
    mnuSetupProfiles = command(mnuSetup, "mnuSetupProfiles", QStringLiteral("Action Profiles...."),
        &Form1::mnuSetupProfiles_Click);
    mnuSetup->addSeparator();
    mnuSetupMailAccounts =
        command(mnuSetup, "mnuSetupMailAccounts", QStringLiteral("Mail Accounts"), &Form1::mnuSetupMailAccounts_Click);
    mnuSetupOptions = command(mnuSetup, "mnuSetupOptions", QStringLiteral("Options..."), &Form1::mnuSetupOptions_Click);
    mnuSetup->addSeparator();
    mnuSetupImportFromOutlook = command(mnuSetup, "mnuSetupImportFromOutlook", QStringLiteral("Import From Outlook Folders"),
                                             &Form1::mnuSetupImportFromOutlook_Click);
    mnuSetupImportFromContacts = command(mnuSetup, "mnuSetupImportFromContacts",
                                              QStringLiteral("Import From Contacts (Address Book)"),
                                              &Form1::mnuSetupImportFromContacts_Click);
    mnuSetupImportCommaDelimited = command(mnuSetup, "mnuSetupImportCommaDelimited",
                                                QStringLiteral("Import From Comma Delimited File"),
                                                &Form1::mnuSetupImportCommaDelimited_Click);

    helpm = bar->addMenu(QStringLiteral("&Help"));
    helpm_contents = command(helpm, "helpm_contents", QStringLiteral("Help Contents"), &Form1::helpm_contents_Click);
    // Left without a caption here; Form_Load sets the "About" text.
    helpm_about = command(helpm, "helpm_about", QString(), &Form1::helpm_about_Click);

    // The popup menus belong to the window and are shown through popup().
    mnuFolderPop = new QMenu(QStringLiteral("FolderPopup"), this);
    mnuFolderPopupNew = command(mnuFolderPop, "mnuFolderPopupNew", QStringLiteral("New Email Address"), &Form1::mnuFolderPopupNew_Click);
    mnuFolderPop->addSeparator();
    mnuFolderPopNew = command(mnuFolderPop, "mnuFolderPopNew", QStringLiteral("New Folder"), &Form1::mnuFolderPopNew_Click);
    mnuFolderPopRefresh = command(mnuFolderPop, "mnuFolderPopRefresh", QStringLiteral("Refresh"), &Form1::mnuFolderPopRefresh_Click);
    mnuFolderPop->addSeparator();
    mnuFolderPopCompose = command(mnuFolderPop, "mnuFolderPopCompose", QStringLiteral("Compose Message"), &Form1::mnuFolderPopCompose_Click);
    mnuFolderPopComposeMailMerge =
        command(mnuFolderPop, "mnuFolderPopComposeMailMerge", QStringLiteral("Compose MailMerge Message"), &Form1::mnuFolderPopComposeMailMerge_Click);
    mnuFolderPop->addSeparator();
    mnuFolderPopRename = command(mnuFolderPop, "mnuFolderPopRename", QStringLiteral("Rename Folder"), &Form1::mnuFolderPopRename_Click);
    mnuFolderPopMove = command(mnuFolderPop, "mnuFolderPopMove", QStringLiteral("Move To Folder..."),
        &Form1::mnuFolderPopMove_Click);
    mnuFolderPopCopy = command(mnuFolderPop, "mnuFolderPopCopy", QStringLiteral("Copy To Folder..."),
        &Form1::mnuFolderPopCopy_Click);
    mnuFolderPopApply = command(mnuFolderPop, "mnuFolderPopApply", QStringLiteral("Apply Profile (Select)"),
        &Form1::mnuFolderPopApply_Click);
    mnuFolderPopExport = command(mnuFolderPop, "mnuFolderPopExport", QStringLiteral("Export Addresses"), &Form1::mnuFolderPopExport_Click);
    mnuFolderPop->addSeparator();
    mnuFolderPopDelete = command(mnuFolderPop, "mnuFolderPopDelete", QStringLiteral("Delete Folder"), &Form1::mnuFolderPopDelete_Click);
    mnuFolderPop->addSeparator();
    mnuFolderPopProperties = command(mnuFolderPop, "mnuFolderPopProperties", QStringLiteral("Properties....."), &Form1::mnuFolderPopProperties_Click);

    mnuFolderEmailPop = new QMenu(QStringLiteral("FolderPopupEmail"), this);
    mnuFolderEmailPopNewFolder = command(mnuFolderEmailPop, "mnuFolderEmailPopNewFolder", QStringLiteral("New Folder"), &Form1::mnuFolderEmailPopNewFolder_Click);
    mnuFolderEmailPop->addSeparator();
    mnuFolderEmailPopRename = command(mnuFolderEmailPop, "mnuFolderEmailPopRename", QStringLiteral("Rename Folder"), &Form1::mnuFolderEmailPopRename_Click);
    mnuFolderEmailPopMove = command(mnuFolderEmailPop, "mnuFolderEmailPopMove", QStringLiteral("Move To Folder"),
        &Form1::mnuFolderEmailPopMove_Click);
    mnuFolderEmailPopCopy = command(mnuFolderEmailPop, "mnuFolderEmailPopCopy", QStringLiteral("Copy To Folder"),
        &Form1::mnuFolderEmailPopCopy_Click);
    mnuFolderEmailPop->addSeparator();
    mnuFolderEmailPopDelete = command(mnuFolderEmailPop, "mnuFolderEmailPopDelete", QStringLiteral("Delete"), &Form1::mnuFolderEmailPopDelete_Click);
    mnuFolderEmailPop->addSeparator();
    mnuFolderEmailPopRefresh = command(mnuFolderEmailPop, "mnuFolderEmailPopRefresh", QStringLiteral("Refresh"), &Form1::mnuFolderEmailPopRefresh_Click);

    mnuBulkPop = new QMenu(QStringLiteral("BulkPopup"), this);
    mnuBulkPopNew = command(mnuBulkPop, "mnuBulkPopNew", QStringLiteral("New Email Address"), &Form1::mnuBulkPopNew_Click);
    mnuBulkPop->addSeparator();
    mnuBulkPopCompose = command(mnuBulkPop, "mnuBulkPopCompose", QStringLiteral("Compose Message"), &Form1::mnuBulkPopCompose_Click);
    mnuBulkPopComposeMailMerge =
        command(mnuBulkPop, "mnuBulkPopComposeMailMerge", QStringLiteral("Compose Mail Merge Message"), &Form1::mnuBulkPopComposeMailMerge_Click);
    mnuBulkPop->addSeparator();
    mnuBulkPopCopy = command(mnuBulkPop, "mnuBulkPopCopy", QStringLiteral("Copy To Folder..."),
        &Form1::mnuBulkPopCopy_Click);
    mnuBulkPopMove = command(mnuBulkPop, "mnuBulkPopMove", QStringLiteral("Move To Folder"),
        &Form1::mnuBulkPopMove_Click);
    mnuBulkPopAplyProfile =
        command(mnuBulkPop, "mnuBulkPopAplyProfile", QStringLiteral("Apply Action Profile (Select)"),
        &Form1::mnuBulkPopAplyProfile_Click);
    mnuBulkPopExport = command(mnuBulkPop, "mnuBulkPopExport", QStringLiteral("Export Selected Addresses"), &Form1::mnuBulkPopExport_Click);
    mnuBulkPop->addSeparator();
    mnuBulkPopDelete = command(mnuBulkPop, "mnuBulkPopDelete", QStringLiteral("Delete"), &Form1::mnuBulkPopDelete_Click);
    mnuBulkPop->addSeparator();
    mnuBulkPopProperties = command(mnuBulkPop, "mnuBulkPopProperties", QStringLiteral("Properties...."),
        &Form1::mnuBulkPopProperties_Click);

    mnuEmailPop = new QMenu(QStringLiteral("EmailPopUp"), this);
    mnuEmailPopOpen = command(mnuEmailPop, "mnuEmailPopOpen", QStringLiteral("Open"), &Form1::mnuEmailPopOpen_Click);
    mnuEmailPopPrint = command(mnuEmailPop, "mnuEmailPopPrint", QStringLiteral("Print"), &Form1::mnuEmailPopPrint_Click);
    mnuEmailPop->addSeparator();
    mnuEmailPopReply = command(mnuEmailPop, "mnuEmailPopReply", QStringLiteral("Reply"), &Form1::mnuEmailPopReply_Click);
    mnuEmailPopForward = command(mnuEmailPop, "mnuEmailPopForward", QStringLiteral("Forward"), &Form1::mnuEmailPopForward_Click);
    mnuEmailPop->addSeparator();
    mnuEmailPopCopy = command(mnuEmailPop, "mnuEmailPopCopy", QStringLiteral("Copy To Folder..."),
        &Form1::mnuEmailPopCopy_Click);
    mnuEmailPopMove = command(mnuEmailPop, "mnuEmailPopMove", QStringLiteral("Move To Folder..."),
        &Form1::mnuEmailPopMove_Click);
    mnuEmailPop->addSeparator();
    mnuEmailPopDelete = command(mnuEmailPop, "mnuEmailPopDelete", QStringLiteral("Delete"), &Form1::mnuEmailPopDelete_Click);
    mnuEmailPop->addSeparator();
    mnuEmailPopAddToMaster = command(mnuEmailPop, "mnuEmailPopAddToMaster", QStringLiteral("Add To Master Bulk Mail Folder"), &Form1::mnuEmailPopAddToMaster_Click);
    mnuEmailPopAddToFolder =
        command(mnuEmailPop, "mnuEmailPopAddToFolder", QStringLiteral("Add To Bulk Mail Folder (Select)"),
            &Form1::mnuEmailPopAddToFolder_Click);
    mnuEmailPopAddWithProfile =
        command(mnuEmailPop, "mnuEmailPopAddWithProfile", QStringLiteral("Apply Action Profile (Select)"),
            &Form1::mnuEmailPopAddWithProfile_Click);
    mnuEmailPopExport = command(mnuEmailPop, "mnuEmailPopExport", QStringLiteral("Export Selected Addresses"), &Form1::mnuEmailPopExport_Click);
    mnuEmailPop->addSeparator();
    mnuEmailPopProperties = command(mnuEmailPop, "mnuEmailPopProperties", QStringLiteral("Properties"),
        &Form1::mnuEmailPopProperties_Click);

    // The attachments menu starts with one separator captioned "-", and mnuAtt starts holding only
    // that entry.
    mnuAttachments = new QMenu(QStringLiteral("AttachmentsMenu"), this);
    QAction* sep = mnuAttachments->addSeparator();
    sep->setText(QStringLiteral("-"));
    mnuAtt = {sep};
}

void Form1::popup(QMenu* menu)
{
    // Records which popup was shown last in LastPopup.
    LastPopup = menu;
    // Shown without waiting, so a test or the caller goes on at once.
    menu->popup(QCursor::pos());
}

// ---------------------------------------------------------------------------------------------
double Form1::ScaleWidth() const { return Tw(client_->width()); }
// Both sizes are of the client area below the menu bar, converted with Tw into the units the
// layout model uses.
double Form1::ScaleHeight() const { return Tw(client_->height()); }

void Form1::setupGridColumns()
{
    // The flag columns show a mark for "-1" and nothing for "0" or the empty text.
    const QStyle::StandardPixmap marks[4] = {QStyle::SP_MessageBoxWarning, QStyle::SP_FileIcon,
                                             QStyle::SP_DialogApplyButton, QStyle::SP_FileLinkIcon};
    // Each of the first four TDBGrid1 columns becomes a locked picture column whose only value
    // item maps "-1" to its own 12-pixel icon.
    for (int i = 0; i < 4; ++i) {
        ui::DataGridColumn& c = TDBGrid1->Columns(i);
        c.SetColumnStyle(ui::DataGridColumn::Picture);
        c.ValueItems().clear();
        c.ValueItems().append({QStringLiteral("-1"), style()->standardIcon(marks[i]).pixmap(12, 12), QString()});
        c.SetLocked(true);
    }
    // Column 1 also maps the refused, maybe-delivered, retry and waits-for-you mark texts to their
    // own icons.
    TDBGrid1->Columns(1).ValueItems().append(
        {QString::fromLatin1(kRefusedMark), style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(12, 12), QString()});
    TDBGrid1->Columns(1).ValueItems().append(
        {QString::fromLatin1(kMaybeDeliveredMark), style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(12, 12), QString()});
    TDBGrid1->Columns(1).ValueItems().append(
        {QString::fromLatin1(kRetryMark), style()->standardIcon(QStyle::SP_BrowserReload).pixmap(12, 12), QString()});
    TDBGrid1->Columns(1).ValueItems().append(
        {QString::fromLatin1(kWaitsForYouMark), style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(12, 12), QString()});
    // The first address-grid column shows an icon for "-1" and nothing otherwise.
    TDBGrid2->Columns(0).SetColumnStyle(ui::DataGridColumn::Picture);
    TDBGrid2->Columns(0).ValueItems().clear();
    TDBGrid2->Columns(0).ValueItems().append(
        {QStringLiteral("-1"), style()->standardIcon(QStyle::SP_DialogCancelButton).pixmap(12, 12), QString()});
    // Only the four icon columns get a width here. Form_Load shares the rest of the grid among the
    // three text columns.
    for (int i = 0; i < TDBGrid1->Columns().Count(); ++i)
        if (i < 4) TDBGrid1->Columns(i).SetWidth(360);
    TDBGrid2->Columns(0).SetWidth(360);
    TDBGrid2->Columns(1).SetCaption(QStringLiteral("EMail Address"));
    TDBGrid2->Columns(2).SetCaption(QStringLiteral("Name"));
    TDBGrid2->Columns(3).SetCaption(QStringLiteral("City/State"));
    TDBGrid2->Columns(3).SetWidth(2880);
}

void Form1::Form_Load()
{
    // The About caption takes the same program name as the title.
    setWindowTitle(QStringLiteral("Ferrowyn") + QStringLiteral(" - by Vostrelle"));
    helpm_about->setText(QStringLiteral("About ") + QStringLiteral("Ferrowyn"));
    MessageSortState = {1, 1, 1};
    AddressSortState = {1, 1, 1};
    AttachmentMenuCount = 0;
    vDiv1->raise();
    hDiv1->raise();
    AddressListMode = 0;
    // Both ticks are set before feedLayout, so the first layout shows the folder list and the
    // preview.
    mnuViewFolderList->setChecked(true);
    mnuViewMessagePane->setChecked(true);
    // The order matters: the columns exist first, then feedLayout gives the layout the current
    // sizes, PlaceControlsAtLoad positions everything, and applyLayout moves the widgets. The
    // text-column widths below read layout_.TDBGrid1.Width as set by that pass.
    setupGridColumns();
    feedLayout();
    layout_.PlaceControlsAtLoad();
    applyLayout();
    // The three text columns share what the icon columns leave; never a negative width, so a
    // small first window cannot break the grid.
    float w = layout_.TDBGrid1.Width - 240 - float(TDBGrid1->RecordSelectorsWidth());
    for (int i = 0; i < 4; ++i) w -= float(TDBGrid1->Columns(i).Width());
    if (w < 0) w = 0;
    // With a grid width of 9000, record selectors of 300 and four icon columns of 360: w is 9000 -
    // 240 - 300 - 1440 = 7020, so the columns get 2316.6, 2316.6 and 2386.8. The 0.34 makes the
    // three add up to w.
    TDBGrid1->Columns(4).SetWidth(w * 0.33f);
    TDBGrid1->Columns(5).SetWidth(w * 0.33f);
    TDBGrid1->Columns(6).SetWidth(w * 0.34f);
    // xa and ex are replaced with empty arrays, and the grids get separate placeholder arrays, so
    // neither grid is bound to xa or ex until a folder loads.
    xa = std::make_shared<ui::XArrayDB>();
    xa->ReDim(0, 0, 0, 0);
    ex = std::make_shared<ui::XArrayDB>();
    ex->ReDim(0, 0, 0, 0);
    // The grids show nothing until a folder is loaded.
    auto none = std::make_shared<ui::XArrayDB>();
    none->ReDim(1, 0, 0, 14);
    TDBGrid1->SetArray(none);
    auto noAddr = std::make_shared<ui::XArrayDB>();
    noAddr->ReDim(1, 0, 0, 7);
    TDBGrid2->SetArray(noAddr);
    // Throws MailError when no namespace exists; the default folders below are then left unset.
    const mail::NameSpacePtr ns = RequireNameSpace();
    // The five default folders are cached as members, and Form_Unload releases them.
    DeletedItemsFolder = ns->GetDefaultFolder(mail::olFolderDeletedItems);
    InboxFolder = ns->GetDefaultFolder(mail::olFolderInbox);
    OutboxFolder = ns->GetDefaultFolder(mail::olFolderOutbox);
    SentItemsFolder = ns->GetDefaultFolder(mail::olFolderSentMail);
    DraftsFolder = ns->GetDefaultFolder(mail::olFolderDrafts);
    // What each delivery run in the background did, refusals first, on the status line; the
    // Outbox or Sent Items shown is read again.
    if (mail::send::Spooler* spooler = OutlookApp ? OutlookApp->spooler() : nullptr) {
        connect(spooler, &mail::send::Spooler::runReported, this, [this](const QString& summary, const QString& details) {
            // While a quit notice is showing, reports from the spooler do not overwrite panel 2;
            // the Outbox and Sent Items views are still refreshed.
            if (quitNotice_.isEmpty()) {
                StatusBar1->SetPanelText(2, summary);
                StatusBar1->SetPanelTip(2, details);
            }
            // What a run tells changes as it goes: the Outbox or Sent Items shown follows.
            deliveryRunFinished();
        });
        connect(spooler, &mail::send::Spooler::runFinished, this, &Form1::deliveryRunFinished);
        // Sending stopped for a full disk: a box, where the user looks (the status line may be
        // hidden behind a composer); once until a run writes again.
        connect(spooler, &mail::send::Spooler::sendingStopped, this, [](const QString& text) { ui::MsgBox(text, ui::vbCritical); });
    }
    // The hook reaches messageChanged through invokeMethod on this window, so the call runs in the
    // window's thread (queued if the hook fires from another thread). The three ids are copied
    // into the lambda.
    mail::Hooks().itemChanged = [this](const QString& folderId, const QString& itemId, const QString& formerId) {
        QMetaObject::invokeMethod(this, [this, folderId, itemId, formerId] { messageChanged(folderId, itemId, formerId); });
    };
    // A first resize pass, so the layout matches the window's actual size.
    Form_Resize();
}

void Form1::Form_Activate() { ui::SetMousePointer(ui::vbArrow); }

void Form1::Form_Unload(int& Cancel)
{
    Q_UNUSED(Cancel);
    // unloaded_ makes the shutdown run once however often this is reached. Cancel is never set, so
    // unloading cannot be refused here.
    if (unloaded_) return;
    unloaded_ = true;
    // Removes the temporary preview file from the data folder.
    QFile::remove(ui::DataPath(QStringLiteral("~tmp.htm")));
    // A failure to close the database is swallowed so the rest of the shutdown still runs.
    try {
        DBConnection().Close();
    } catch (const std::exception&) {
    }
    // The item and folder references are released before the namespace and the application object,
    // and these before OLAPPObject.
    CurrentMailItem.reset();
    DeletedItemsFolder.reset();
    InboxFolder.reset();
    OutboxFolder.reset();
    SentItemsFolder.reset();
    DraftsFolder.reset();
    MAPINameSpace.reset();
    OutlookApp.reset();
    // Its destructor quits the mail host.
    OLAPPObject.reset();
    // Ends the event loop with exit code 0.
    QCoreApplication::exit(0);
}

// Three checks may each refuse the close; only when all pass is the window unloaded and the close
// accepted.
void Form1::closeEvent(QCloseEvent* e)
{
    // A compose window holding the user's text asks first; Cancel there keeps the program.
    if (!mail::CloseComposeWindows()) {
        e->ignore();
        return;
    }
    // So does a transfer under way. While quitting waits for it, closing the window again ends
    // the wait (MayQuit takes that close); nothing else starts quitting a second time.
    if (!quitNotice_.isEmpty()) {
        e->ignore();
        return;
    }
    // MayQuit may refuse and report through the callback. The callback stores the notice in
    // quitNotice_ and shows it in panel 2 with the break-off hint as its tooltip. While
    // quitNotice_ is set, the check above ignores further closes.
    if (OutlookApp && !OutlookApp->MayQuit(this, [this](const QString& notice, const QString& breakOff) {
            quitNotice_ = notice;
            StatusBar1->SetPanelText(2, notice);
            StatusBar1->SetPanelTip(2, breakOff);
        })) {
        e->ignore();
        return;
    }
    // A local flag only satisfies Form_Unload's signature.
    int cancel = 0;
    Form_Unload(cancel);
    e->accept();
}

bool Form1::event(QEvent* e)
{
    // Every activation resets the mouse pointer through Form_Activate.
    if (e->type() == QEvent::WindowActivate) Form_Activate();
    return QMainWindow::event(e);
}

bool Form1::eventFilter(QObject* watched, QEvent* e)
{
    // Edit's Cut, Copy and Paste only carry the keys: a focused text box keeps them.
    if (e->type() == QEvent::ShortcutOverride && isTextBox(watched) && static_cast<QWidget*>(watched)->window() == this) {
        // Accepting the override makes Qt deliver the key to the text box as a normal key press
        // instead of firing the menu shortcut. Returning true ends the filter's work for this
        // event.
        const QKeyCombination k = static_cast<QKeyEvent*>(e)->keyCombination();
        for (QAction* a : {mnuEdit_Cut, mnuEdit_Copy, mnuEdit_Paste})
            if (a->shortcut() == QKeySequence(k)) {
                e->accept();
                return true;
            }
    }
    // The panes follow the client area, which has its new size once the window's layout ran.
    if (watched == client_ && e->type() == QEvent::Resize) Form_Resize();
    if (watched == msgPaneHeader && e->type() == QEvent::Paint) {
        // The header's frame comes from the geometry model; the frame drawn by Qt goes first.
        const bool r = QMainWindow::eventFilter(watched, e);
        // Toolbar2 is placed from layout_.Toolbar2 as it stands after msgPaneHeader_Paint has run.
        const auto lines = layout_.msgPaneHeader_Paint();
        Toolbar2->setGeometry(Form1Layout::toPixels(layout_.Toolbar2));
        QPainter p(msgPaneHeader);
        // Each line is drawn in the palette colour its reference maps to, with its ends converted
        // to pixels.
        for (const Form1Layout::HeaderLine& l : lines) {
            p.setPen(SystemColor(palette(), l.color));
            p.drawLine(Form1Layout::toPixels(l.from), Form1Layout::toPixels(l.to));
        }
        return r;
    }
    // If showMarkTip handles a tooltip over the message grid, the event is consumed and the
    // default tooltip is not shown.
    if (e->type() == QEvent::ToolTip && TDBGrid1 && watched == TDBGrid1->viewport() && showMarkTip(static_cast<QHelpEvent*>(e)))
        return true;
    // Divider mouse events go to splitterEvent unless a load is running. It consumes press, move
    // and release and returns false for anything else.
    if ((watched == vDiv1 || watched == vDiv2 || watched == hDiv1 || watched == hDiv2) && !busy_ &&
        splitterEvent(watched, e))
        return true;
    // While busy_ is positive, mouse, key, wheel, context-menu, shortcut and close events to any
    // widget of this window are dropped. Other windows still get theirs.
    if (busy_ > 0 && watched->isWidgetType()) {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::Shortcut:
        case QEvent::Close:
            // A click on another folder mid-load would reload under the running loop.
            if (static_cast<QWidget*>(watched)->window() == this) return true;
            break;
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, e);
}

// Maps a layout enum to its widget. An enum not listed gives null, which applyLayout and
// BringToFront skip.
QWidget* Form1::widgetOf(Form1Layout::Control c) const
{
    using C = Form1Layout::Control;
    switch (c) {
    case C::Toolbar1: return Toolbar1;
    case C::SSPanel2: return SSPanel2;
    case C::lblLeftPane: return lblLeftPane;
    case C::lblRightPane: return lblRightPane;
    case C::TreeView1: return TreeView1;
    case C::vDiv1: return vDiv1;
    case C::vDiv2: return vDiv2;
    case C::hDiv1: return hDiv1;
    case C::hDiv2: return hDiv2;
    case C::TDBGrid1: return TDBGrid1;
    case C::TDBGrid2: return TDBGrid2;
    case C::msgPaneHeader: return msgPaneHeader;
    case C::msgPane: return msgPane;
    case C::WebBrowser1: return WebBrowser1;
    case C::StatusBar1: return StatusBar1;
    case C::Toolbar2: return Toolbar2;
    case C::Label1: return Label1;
    case C::lblMessageHeaderFrom: return lblMessageHeaderFrom;
    case C::Label2: return Label2;
    case C::lblMessageHeaderTo: return lblMessageHeaderTo;
    case C::Label3: return Label3;
    case C::lblMessageHeaderSubject: return lblMessageHeaderSubject;
    case C::Label4: return Label4;
    case C::lblMessageHeaderCC: return lblMessageHeaderCC;
    }
    return nullptr;
}

void Form1::feedLayout()
{
    // Before the first show the client area has no size of its own yet.
    if (!isVisible() && layout()) layout()->activate();
    layout_.ScaleWidth = float(ScaleWidth());
    layout_.ScaleHeight = float(ScaleHeight());
    // The toolbar height comes from its size hint, and the status-bar height is the font height
    // plus 6 pixels, both converted with Tw.
    layout_.Toolbar1.Height = float(Tw(Toolbar1->sizeHint().height()));
    layout_.StatusBar1.Height = float(Tw(StatusBar1->fontMetrics().height() + 6));
    layout_.AddressListMode = AddressListMode;
    layout_.mnuViewFolderListChecked = mnuViewFolderList->isChecked();
    layout_.mnuViewMessagePaneChecked = mnuViewMessagePane->isChecked();
    // The preview owns these flags; the layouts only read them.
    layout_.msgPaneHeader.Visible = !msgPaneHeader->isHidden();
    layout_.msgPane.Visible = !msgPane->isHidden();
    layout_.WebBrowser1.Visible = !WebBrowser1->isHidden();
    layout_.Toolbar2.Visible = !Toolbar2->isHidden();
    // The captions are as wide as their texts need.
    layout_.lblLeftPane.Width = float(Tw(lblLeftPane->sizeHint().width()));
    layout_.lblRightPane.Width = float(Tw(lblRightPane->sizeHint().width()));
    // The header's bold captions are never cut, in whatever font the desktop gives: a value
    // starts a little after its caption, its right edge staying where it was.
    struct Caption {
        QLabel* label;
        ControlGeometry& caption;
        ControlGeometry& value;
    };
    for (const Caption& c : {Caption{Label1, layout_.Label1, layout_.lblMessageHeaderFrom},
                             Caption{Label2, layout_.Label2, layout_.lblMessageHeaderTo},
                             Caption{Label3, layout_.Label3, layout_.lblMessageHeaderSubject},
                             Caption{Label4, layout_.Label4, layout_.lblMessageHeaderCC}}) {
        // A caption's width only ever grows to what its bold text needs.
        c.caption.Width = std::max(c.caption.Width, float(Tw(c.label->sizeHint().width())));
        // The value starts at least 4 pixels (Tw(4)) right of its caption and shrinks by the same
        // amount, so its right edge stays. With caption Left 100, Width 600, Tw(4) taken as 60,
        // and value Left 700, Width 2000, the value moves to 760 with width 1940, still ending at
        // 2700. A second call changes nothing, so repeated feeds are stable.
        const float valueLeft = std::max(c.value.Left, c.caption.Left + c.caption.Width + float(Tw(4)));
        c.value.Width -= valueLeft - c.value.Left;
        c.value.Left = valueLeft;
    }
}

// Updates the layout width and the label's pixel width together, so the new caption is not cut
// before the next layout pass.
void Form1::SetRightPaneCaption(const QString& text)
{
    lblRightPane->setText(text);
    layout_.lblRightPane.Width = float(Tw(lblRightPane->sizeHint().width()));
    lblRightPane->resize(lblRightPane->sizeHint().width(), lblRightPane->height());
}


void Form1::applyLayout()
{
    // Only vDiv1 and hDiv1 take their colours from the layout.
    SetBackColor(vDiv1, SystemColor(palette(), layout_.vDiv1BackColor));
    SetBackColor(hDiv1, SystemColor(palette(), layout_.hDiv1BackColor));
    // The header belongs to the preview: in a layout without the preview it keeps its flags but
    // takes no room, so it never covers the grid or catches its clicks.
    const bool previewShown = layout_.AddressListMode == 0 && layout_.mnuViewMessagePaneChecked;
    // Every control the layout knows is placed and shown or hidden from its own Visible flag.
    layout_.forEachControl([this, previewShown](Form1Layout::Control c, const ControlGeometry& g) {
        QWidget* w = widgetOf(c);
        if (!w) return;
        QRect r = Form1Layout::toPixels(g);
        if (c == Form1Layout::Control::msgPaneHeader && !previewShown) r.setSize(QSize(0, 0));
        w->setGeometry(r);
        w->setVisible(g.Visible);
    });
    // The status panel widths are applied after the status bar itself has its geometry.
    StatusBar1->SetPanelWidth(1, layout_.StatusBar1Panel1Width);
    StatusBar1->SetPanelWidth(2, layout_.StatusBar1Panel2Width);
}

void Form1::Form_Resize()
{
    // Returns early when the client area does not exist yet.
    if (!client_) return;
    feedLayout();
    // Feed, compute, apply, then the address columns are fitted to the new grid width.
    layout_.Form_Resize();
    applyLayout();
    fitAddressColumns();
}

void Form1::mnuViewFolderList_Click()
{
    // feedLayout copies the tick as it was before the click, the layout flips it, and the action
    // is set to the layout's result.
    feedLayout();
    layout_.mnuViewFolderList_Click();
    mnuViewFolderList->setChecked(layout_.mnuViewFolderListChecked);
    applyLayout();
}

void Form1::mnuViewMessagePane_Click()
{
    feedLayout();
    layout_.mnuViewMessagePane_Click();
    mnuViewMessagePane->setChecked(layout_.mnuViewMessagePaneChecked);
    applyLayout();
    // In both directions the current row is read again.
    if (AddressListMode == 0 && xa->UpperBound(1) >= 1) LoadMessageFromBookmark(TDBGrid1->Bookmark());
}

bool Form1::splitterEvent(QObject* watched, QEvent* e)
{
    const bool press = e->type() == QEvent::MouseButtonPress;
    const bool move = e->type() == QEvent::MouseMove;
    const bool release = e->type() == QEvent::MouseButtonRelease;
    if (!press && !move && !release) return false;
    auto* me = static_cast<QMouseEvent*>(e);
    // For a move this is the set of held buttons; for a press or release, the one button. It is
    // masked to Qt's left (1), right (2) and middle (4) bits.
    const int button = int(move ? me->buttons() : me->button()) & 7;
    // Shift is 1, Ctrl 2 and Alt 4, so Ctrl+Shift gives 3.
    int shift = 0;
    if (me->modifiers() & Qt::ShiftModifier) shift |= 1;
    if (me->modifiers() & Qt::ControlModifier) shift |= 2;
    if (me->modifiers() & Qt::AltModifier) shift |= 4;
    // The position is relative to the divider widget, converted to layout units.
    const float x = Form1Layout::toTwips(int(me->position().x()));
    const float y = Form1Layout::toTwips(int(me->position().y()));
    // The handlers see current sizes only if the layout is fed before each event.
    feedLayout();
    if (watched == vDiv1) {
        if (press) layout_.vDiv1_MouseDown(button, shift, x, y);
        if (move) layout_.vDiv1_MouseMove(button, shift, x, y);
        if (release) layout_.vDiv1_MouseUp(button, shift, x, y);
    } else if (watched == vDiv2) {
        if (press) layout_.vDiv2_MouseDown(button, shift, x, y);
        if (release) layout_.vDiv2_MouseUp(button, shift, x, y);
    } else if (watched == hDiv1) {
        if (press) layout_.hDiv1_MouseDown(button, shift, x, y);
        if (move) layout_.hDiv1_MouseMove(button, shift, x, y);
        if (release) layout_.hDiv1_MouseUp(button, shift, x, y);
    } else if (watched == hDiv2) {
        if (press) layout_.hDiv2_MouseDown(button, shift, x, y);
    }
    // The layout is applied after every mouse event, and returning true keeps the divider itself
    // from receiving it.
    applyLayout();
    return true;
}
