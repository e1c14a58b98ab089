/*
 * Builds a dock window whose body starts with a strip of title, mode box and clear button, and
 * which answers a close request by docking again or calling dockBack instead of hiding.
 */
#include "widgets/dockedDataWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

DockedDataWindow::DockedDataWindow(const QString& objectName, const QString& caption, const QString& title,
                                   const QStringList& modeItems, const QString& clearCaption, QWidget* parent)
    : QDockWidget(parent) {
    setObjectName(objectName);
    setWindowTitle(caption);
    setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable |
                QDockWidget::DockWidgetClosable);
    body = new QWidget(this);
    bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(2, 2, 2, 2);
    bodyLayout->setSpacing(2);

    strip = new QWidget(body);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(4, 0, 0, 0);
    stripTitle = new QLabel(title, strip);
    modeBox = new QComboBox(strip);
    modeBox->addItems(modeItems);
    modeBox->setCurrentIndex(0);
    clearButton = new QPushButton(clearCaption, strip);
    // The title takes all the stretch, which pushes the mode box and the button to the right edge.
    row->addWidget(stripTitle, 1);
    row->addWidget(modeBox);
    row->addWidget(clearButton);
    bodyLayout->addWidget(strip);
    setWidget(body);
}

void DockedDataWindow::closeEvent(QCloseEvent* event) {
    // Ignoring the event stops Qt from hiding the window; dockBack, when set, decides what happens
    // instead.
    event->ignore();
    if (dockBack)
        dockBack(this);
    else
        setFloating(false);
}
