#pragma once
// Our own help window, for machines where the desktop cannot open the help page: the page in
// a text browser, titled from the page, its links followed inside the window.
#include <QWidget>

class QTextBrowser;

class HelpViewer : public QWidget {
    Q_OBJECT
public:
    explicit HelpViewer(QWidget* parent = nullptr);
    // Shows path (an HTML file) and brings the window to the front.
    void ShowPage(const QString& path);
    QTextBrowser* Browser() const { return browser; }

private:
    QTextBrowser* browser;
};
