// The receive view drawn from the shown channel's bytes, fed by a real peer.
#include "appFixture.h"

#include "data/bufferView.h"
#include "data/codec.h"
#include "data/editorText.h"

#include <QScrollBar>

#include <random>
#include <thread>

namespace {

// The fixed seed makes every run produce the same bytes, so a mismatch can be reproduced; each
// byte keeps the low 8 bits of one generator output.
ByteBuffer Random(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    ByteBuffer b(n);
    for (uint8_t& x : b)
        x = uint8_t(rng());
    return b;
}

} // namespace

TEST_F(AppTest, FastPeerArrivesWholeAndInOrderInTheBufferAndTheView) {
    TestPeer peer;
    ASSERT_NO_FATAL_FAILURE(ConnectFirstChannel(peer));
    form->ShowSelectedChannel();
    const ByteBuffer sent = Random(2'000'000, 11);
    bool sendOk = false;
    // Sending has its own thread because Send can block on a full socket while this thread waits
    // for the bytes to arrive. sendOk is read only after the join, so it needs no lock.
    std::thread sender([&] { sendOk = peer.Send(sent); });
    // With >= a surplus byte also ends the wait, and the exact comparison below then reports it.
    const bool all = WaitFor([&] { return S().channelBuffers[0].size() >= sent.size(); }, std::chrono::seconds(90));
    if (!all)
        ::shutdown(peer.fd, SHUT_RDWR); // a sender blocked on a full socket gives up
    // The join comes before any further ASSERT: a failing one returns from the test, and
    // destroying a joinable std::thread terminates the program.
    sender.join();
    ASSERT_TRUE(all);
    ASSERT_TRUE(sendOk);
    ASSERT_EQ(S().channelBuffers[0], sent);
    // Comparing addresses shows that the view is bound to the channel's own buffer, not to a copy.
    EXPECT_EQ(receiveUi->Memo1->BoundBuffer(), &S().channelBuffers[0]);
    EXPECT_EQ(receiveUi->Memo1->GetText(), FormatBytes(sent, kViewHex));
    EXPECT_EQ(receiveUi->Memo1->FirstVisibleLine() + receiveUi->Memo1->verticalScrollBar()->pageStep(),
              receiveUi->Memo1->LineCount()) << "the end in sight";
    // A mode switch binds the same bytes anew.
    windows->receiveForm->SetViewMode(kViewAscii);
    // Breaks are first reduced to LF and then widened to CRLF, the form expected from GetText.
    EXPECT_EQ(receiveUi->Memo1->GetText(), WithLfBreaks(FormatBytes(sent, kViewAscii)).replace(u'\n', QStringLiteral("\r\n")));
}

TEST_F(AppTest, EditableReceiveEditorGetsTheReceivedText) {
    TestPeer peer;
    ASSERT_NO_FATAL_FAILURE(ConnectFirstChannel(peer));
    form->ShowSelectedChannel();
    peer.Send(ByteBuffer{0x41, 0x42});
    ASSERT_TRUE(Until([&] { return S().channelBuffers[0].size() == 2; }));
    windows->receiveForm->SetReadOnly(false);
    ASSERT_NE(windows->receiveForm->EditableEditor(), nullptr);
    // While the editable editor is in use, the view is bound to no buffer.
    EXPECT_EQ(receiveUi->Memo1->BoundBuffer(), nullptr);
    peer.Send(ByteBuffer(20, 0x43));
    // 2 bytes from before the switch plus 20 after it make 22, so the comparison below covers
    // both.
    ASSERT_TRUE(Until([&] { return S().channelBuffers[0].size() == 22; }));
    EXPECT_EQ(windows->receiveForm->EditableEditor()->GetText(), FormatBytes(S().channelBuffers[0], kViewHex));
    // Back to read-only with the text unchanged: drawn from the bytes again, and growing.
    windows->receiveForm->SetReadOnly(true);
    EXPECT_EQ(receiveUi->Memo1->BoundBuffer(), &S().channelBuffers[0]);
    peer.Send(ByteBuffer{0x44});
    ASSERT_TRUE(Until([&] { return S().channelBuffers[0].size() == 23; }));
    EXPECT_EQ(receiveUi->Memo1->GetText(), FormatBytes(S().channelBuffers[0], kViewHex));
    EXPECT_EQ(receiveUi->Memo1->BoundBuffer(), &S().channelBuffers[0]);
}
