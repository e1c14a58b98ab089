#include "engine/passLoop.h"

#include <QThread>
#include <QTimer>

PassLoop::PassLoop(std::function<void()> pass, QObject* parent) : QObject(parent), pass(std::move(pass)) {
    timer = new QTimer(this);
    timer->setInterval(0);
    connect(timer, &QTimer::timeout, this, &PassLoop::OnTimer);
}

PassLoop::~PassLoop() = default;

void PassLoop::Start() {
    running = true;
    timer->start();
}

void PassLoop::Stop() {
    running = false;
    timer->stop();
}

void PassLoop::RunPass() {
    if (pass)
        pass();
}

// The pass, then a 1 ms sleep so that an idle loop does not spin.
void PassLoop::OnTimer() {
    RunPass();
    QThread::msleep(1);
}
