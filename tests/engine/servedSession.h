#pragma once
// A listening session on a held 127.0.0.1 port, with the waits the answer tests share: connect a
// peer, send a request and run passes until the channel holds it.
#include "engine/connection.h"
#include "engine/idlePass.h"
#include "engine/session.h"
#include "fakeUi.h"
#include "support/boxRecorder.h"
#include "support/testPeer.h"
#include "support/waitFor.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

inline std::string Text(const std::vector<uint8_t>& b) {
    return {b.begin(), b.end()};
}

// Waits (up to 5 s, without passes) until the peer has n bytes or closed.
inline bool ReadAtLeast(TestPeer& peer, size_t n) {
    return WaitFor([&] { return !peer.Drain() || peer.received.size() >= n; });
}

class ServedSessionTest : public ::testing::Test {
protected:
    static constexpr int kLines = 4;

    void SetUp() override {
        session->SetConnection(ConnectionSettings{true, QString(), QString::number(held.port), kLines});
        ASSERT_TRUE(ToggleConnection(*session, ui));
    }
    bool Until(const std::function<bool()>& cond) {
        return WaitFor(cond, std::chrono::seconds(5), [this] { lastWait = IdlePass(*session, ui); });
    }
    // Connects a peer and runs passes until its channel line shows it.
    TestPeer Connect(int channel = 0) {
        TestPeer peer;
        EXPECT_TRUE(peer.Connect(session->mainServer.LocalPort()));
        EXPECT_TRUE(Until([&] { return session->Peer(channel).connected; }));
        return peer;
    }
    // Sends and runs passes until the channel holds the bytes, and not one pass more.
    void Request(TestPeer& peer, const std::string& bytes, int channel = 0) {
        const size_t want = session->channelBuffers[size_t(channel)].size() + bytes.size();
        ASSERT_TRUE(peer.Send(bytes));
        ASSERT_TRUE(Until([&] { return session->channelBuffers[size_t(channel)].size() >= want; }));
    }

    HeldPort held; // the server's port
    BoxRecorder boxes;
    std::unique_ptr<Session> session = std::make_unique<Session>();
    FakeUi ui{kLines};
    PassWait lastWait;
};
