#include "about/helpViewer.h"

#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

HelpViewer::HelpViewer(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("HelpViewer");
    browser = new QTextBrowser(this);
    browser->setOpenLinks(true);
    browser->setOpenExternalLinks(true); // web and mail links go to the desktop, when it has an opener
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser);
    resize(760, 600);
    setMinimumSize(320, 200);
    // A short title of its own: the page's long one was squeezed into the title bar.
    setWindowTitle(QStringLiteral("Quarlen ヘルプ"));
}

void HelpViewer::ShowPage(const QString& path) {
    browser->setSource(QUrl::fromLocalFile(path));
    show();
    raise();
    activateWindow();
}
