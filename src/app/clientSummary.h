#pragma once
// Client mode's part of the main window's left column, where server mode lists its channels:
// the connection's channel line and its figures (where to, since when, bytes each way), as the
// channel list and the channel overview show a server's clients.
#include <QGroupBox>

class QLabel;
class QTimer;
class Session;

class ClientSummary : public QGroupBox {
public:
    ClientSummary(const Session& session, QWidget* parent);
    // The session's figures now; while shown, twice a second by itself.
    void Refresh();
    QString LineText() const;
    QString FiguresText() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    const Session& session;
    QLabel* line;
    QLabel* figures;
    QTimer* timer;
};
