#pragma once
// Drives the idle passes: the window and the headless runner both hand it their pass and let
// it decide when the next one runs. No pass runs while one of our message boxes is up.
#include <QObject>
#include <functional>

class QTimer;

class PassLoop : public QObject {
public:
    explicit PassLoop(std::function<void()> pass, QObject* parent = nullptr);
    ~PassLoop() override;

    void Start();
    void Stop();
    bool IsRunning() const { return running; }
    // One pass now, as the loop would run it (benchmarks and tests drive passes themselves).
    void RunPass();

private:
    void OnTimer();

    std::function<void()> pass;
    QTimer* timer;
    bool running = false;
};
