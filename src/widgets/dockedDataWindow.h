#pragma once
// What the send and receive windows share: a dock window with a caption strip (title,
// view-mode selector, clear button) above its editor, which is never closed while the
// system runs — closing a floating one puts it back into the main window.
#include <QDockWidget>
#include <QStringList>
#include <functional>

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

class DockedDataWindow : public QDockWidget {
    Q_OBJECT
public:
    // modeItems: the view-mode selector's items, in order.
    DockedDataWindow(const QString& objectName, const QString& caption, const QString& stripTitle,
                     const QStringList& modeItems, const QString& clearCaption, QWidget* parent);

    // Where a floating window goes back to when closed.
    std::function<void(QDockWidget*)> dockBack;

protected:
    void closeEvent(QCloseEvent* event) override;

    QWidget* body;
    QVBoxLayout* bodyLayout;
    QWidget* strip;
    QLabel* stripTitle;
    QComboBox* modeBox;
    QPushButton* clearButton;
};
