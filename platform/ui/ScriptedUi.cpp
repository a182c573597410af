/*
 * Answers the program's user-interface calls from scripted queues and records each call: message
 * boxes, dialog classes, file dialogs, opened documents and mouse pointers. Message boxes can also
 * run a short modal box through RunModal, so window activation moves as it would for a real one.
 * clear() empties the queues and records and restores the default document result.
 */
#include "platform/ui/ScriptedUi.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPointer>
#include <QTimer>

#include "platform/ui/ModalWindows.h"

namespace ui {

ScriptedUi::ScriptedUi() = default;
ScriptedUi::~ScriptedUi() = default;

namespace {

// The box accepts itself three event-loop turns after RunModal starts. Activation goes back to the
// earlier window only if the box still holds it or no window does.
void standInBox(QWidget* over, const QString& title)
{
    QDialog box(over);
    box.setWindowTitle(title);
    box.setModal(true);
    // A turn to take activation, one for what follows from it, one to be answered.
    QPointer<QWidget> previous;
    // The first turn notes the active window and activates the box; two more nested turns then
    // accept it.
    QTimer::singleShot(0, &box, [&box, &previous] {
        previous = QApplication::activeWindow();
        QApplication::setActiveWindow(&box);
        QTimer::singleShot(0, &box, [&box] { QTimer::singleShot(0, &box, [&box] { box.accept(); }); });
    });
    RunModal(box);
    const QWidget* now = QApplication::activeWindow();
    if (previous && (!now || now == &box)) QApplication::setActiveWindow(previous);
}

} // namespace

int ScriptedUi::messageBox(const QString& prompt, int style, const QString& title)
{
    QWidget* active = QApplication::activeWindow();
    boxes.append({prompt, style, title, active ? active->windowTitle() : QString()});
    if (boxesTakeActivation) standInBox(active, title);
    if (!boxAnswers.isEmpty()) return boxAnswers.dequeue();
    // The low three bits of style choose the button set. A Yes/No or Yes/No/Cancel box answers
    // vbYes by default, any other box vbOK.
    return (style & 0x7) == vbYesNo || (style & 0x7) == vbYesNoCancel ? vbYes : vbOK;
}

int ScriptedUi::showModal(QDialog* dialog)
{
    const QString cls = QString::fromLatin1(dialog->metaObject()->className());
    dialogsShown.append(cls);
    const auto it = dialogHandlers.constFind(cls);
    // A dialog class with no handler is rejected, as if cancelled.
    if (it == dialogHandlers.constEnd()) return QDialog::Rejected;
    return it.value()(dialog);
}

bool ScriptedUi::commonDialog(CommonDialog& dialog, int kind)
{
    files.append({kind, dialog.Filter, dialog.FileName});
    // Kind 2 fails only when the next queued answer is empty; an empty queue counts as success,
    // and FileName is left as given.
    if (kind == 2) {
        if (!fileAnswers.isEmpty() && fileAnswers.dequeue().isEmpty()) return false;
        return true;
    }
    if (fileAnswers.isEmpty()) return false;
    const QString answer = fileAnswers.dequeue();
    if (answer.isEmpty()) return false;
    dialog.FileName = answer;
    return true;
}

bool ScriptedUi::openDocument(const QString& path, QString* reason, std::function<void(const QString&)> failedLater)
{
    openedDocuments.append(path);
    openDocumentFailedLater = std::move(failedLater);
    // reason is written only on failure, so it must be non-null whenever openDocumentResult is
    // false.
    if (!openDocumentResult) *reason = openDocumentReason;
    return openDocumentResult;
}

QPrinter& ScriptedUi::printer()
{
    // The printer is made on first use and prints to a PDF file under the environment-given home
    // directory, else the temp directory.
    if (!printer_) {
        printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer_->setOutputFormat(QPrinter::PdfFormat);
        const QString home = qEnvironmentVariable("FERROWYN_HOME", QDir::tempPath());
        printer_->setOutputFileName(home + QStringLiteral("/printed.pdf"));
    }
    return *printer_;
}

void ScriptedUi::setMousePointer(int pointer)
{
    pointer_ = pointer;
    pointerHistory.append(pointer);
}

void ScriptedUi::clear()
{
    boxAnswers.clear();
    boxesTakeActivation = false;
    fileAnswers.clear();
    dialogHandlers.clear();
    boxes.clear();
    files.clear();
    dialogsShown.clear();
    openedDocuments.clear();
    pointerHistory.clear();
    openDocumentResult = true;
    openDocumentReason = defaultOpenDocumentReason();
    openDocumentFailedLater = nullptr;
}

} // namespace ui
