// The error table, the errno and resolver translation, and how qrSocket reports.
#include "net/qrSocket.h"
#include "net/socketErrors.h"
#include "netTestSupport.h"
#include "support/boxRecorder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <string>
#include <unistd.h>

using nettest::FaultRecorder;

namespace {

// Checks how socket failures turn into numbers and texts, and where they end up. The translate
// functions map errno and resolver results to one set of codes, and ErrorMessage maps a code to
// its text. ReportSocketError reads the last error and passes it, with step and slot, to the
// report function given to the qrSocket. The report tests therefore set the last error by hand,
// make the call and look at what the recorder kept. The last error and the host source live
// outside the socket object, so a test sets them itself before relying on them.
constexpr char kCaption[] = "qrSocketエラー";
constexpr char kUnknown[] = "識別不能のエラーが発生しました";

struct MessageCase {
    int code;
    const char* text;
};

TEST(SocketErrors, EveryRowHasItsFixedText) {
    const MessageCase cases[] = {
        {10013, "ポートがすでに使用中です"},
        {10014, "lpWSADataは有効なポインタではありません"},
        {10036, "ブロッキング操作の実行中であるか、またはサービスプロバイダがコールバック関数を処理中です"},
        {10048, "アドレスがすでに使用中です"},
        {10050, "ネットワークサブシステムが不良です"},
        {10061, "サーバに接続できませんでした"},
        {10067, "winsockが処理できる最大プロセス数に達しました"},
        {10091, "ネットワークサブシステムがネットワークへの接続を準備できていません"},
        {10092, "要求されたwinsockのバージョンがサポートされていません"},
        {11001, "ホスト名の解決に失敗しました"},
        {11002, "一時的な失敗が発生しました"},
        {11003, "回復不能なエラーが発生しました"},
        {11004, "ホスト名は有効ですが適切なデータが見つかりません"},
        {net::kSendQueueFull, "送信バッファが一杯です"},
        {net::kNetworkUnavailable, "ネットワークが利用できません。"},
        {net::kConnectTimedOut, "接続がタイムアウトしました"},
        // Conditions of open connections are not listed and read as the unknown error.
        {10053, kUnknown},
        {10054, kUnknown},
        {10060, kUnknown},
        {10093, kUnknown},
        {0, kUnknown},
        {-1, kUnknown},
        {99999, kUnknown},
    };
    for (const MessageCase& c : cases) {
        ASSERT_NE(net::ErrorMessage(c.code), nullptr) << c.code;
        EXPECT_STREQ(net::ErrorMessage(c.code), c.text) << c.code;
    }
    EXPECT_EQ(net::ErrorMessage(net::kWouldBlock), nullptr);
}

TEST(SocketErrors, ErrnoLandsOnTheRowOfTheSameCondition) {
    // Several conditions may share a code: ECONNRESET and EPIPE both give 10054. On Linux EAGAIN
    // and EWOULDBLOCK are the same number, which a list of pairs takes without trouble where a map
    // would drop one.
    const std::pair<int, int> cases[] = {
        {EADDRINUSE, 10048},
        {EACCES, 10013},
        {ECONNREFUSED, 10061},
        {EAGAIN, 10035},
        {EWOULDBLOCK, 10035},
        {EINPROGRESS, 10036},
        {ENETDOWN, 10050},
        {ECONNRESET, 10054},
        {EPIPE, 10054},
        {ETIMEDOUT, 10060},
        {ECONNABORTED, 10053},
        {EFAULT, 10014},
        {EMFILE, 10024},
        {ENFILE, 10024},
        {EBADF, 10038},
        {ENOTSOCK, 10038},
        {EHOSTUNREACH, 10065},
        {ENETUNREACH, 10051},
        {0, 0},
    };
    for (auto [err, code] : cases)
        EXPECT_EQ(net::TranslateErrno(err), code) << std::strerror(err);
    // Anything else must not collide with a row that carries a message.
    EXPECT_STREQ(net::ErrorMessage(net::TranslateErrno(ENOENT)), kUnknown);
    // EPERM is close to EACCES in meaning but does not share its row: EACCES gives 10013 and the
    // port text.
    EXPECT_STREQ(net::ErrorMessage(net::TranslateErrno(EPERM)), kUnknown);
}

TEST(SocketErrors, ResolverFailuresLandOnTheLookupRows) {
    EXPECT_EQ(net::TranslateResolverError(0), 0);
    EXPECT_EQ(net::TranslateResolverError(EAI_NONAME), 11001);
    EXPECT_EQ(net::TranslateResolverError(EAI_AGAIN), 11002);
    EXPECT_EQ(net::TranslateResolverError(EAI_FAIL), 11003);
#ifdef EAI_NODATA
    // EAI_NODATA is an extension that some systems do not define, hence the guard.
    EXPECT_EQ(net::TranslateResolverError(EAI_NODATA), 11004);
#endif
    // EAI_SYSTEM says that the cause is in errno, so errno is set right before the call;
    // ECONNREFUSED then comes out as 10061.
    errno = ECONNREFUSED;
    EXPECT_EQ(net::TranslateResolverError(EAI_SYSTEM), 10061);
    // A failure without a lookup row of its own is unknown, not "unrecoverable".
    for (int eai : {EAI_MEMORY, EAI_SERVICE, EAI_OVERFLOW, -999, 77}) {
        // Code 0 also reads as the unknown error, so the text alone could not tell a failure from
        // success.
        EXPECT_NE(net::TranslateResolverError(eai), net::kNoError) << eai;
        EXPECT_STREQ(net::ErrorMessage(net::TranslateResolverError(eai)), kUnknown) << eai;
    }
}

TEST(SocketErrors, LastErrorBelongsToTheCallingThread) {
    // A different code is put in first, so that the 10060 read below must have come from errno.
    net::SetLastSocketError(10048);
    errno = ETIMEDOUT;
    EXPECT_EQ(net::SetLastSocketErrorFromErrno(), 10060);
    EXPECT_EQ(net::LastSocketError(), 10060);
}

class ReportTest : public ::testing::Test {
protected:
    FaultRecorder reports;
};

TEST_F(ReportTest, WouldBlockIsNeverReported) {
    qrSocket s(reports.Sink());
    net::SetLastSocketError(net::kWouldBlock);
    // The result is false for real errors too; the empty recorder is what shows that would-block
    // was passed over.
    EXPECT_FALSE(s.ReportSocketError(net::SocketStep::Receive, 3));
    EXPECT_EQ(reports.Count(), 0u);
}

TEST_F(ReportTest, AnErrorGoesToTheReportAsItsCodeStepAndSlot) {
    qrSocket s(reports.Sink());
    net::SetLastSocketError(10054);
    EXPECT_FALSE(s.ReportSocketError(net::SocketStep::Receive, 7));
    net::SetLastSocketError(10048);
    EXPECT_FALSE(s.ReportSocketError(net::SocketStep::Listen));
    ASSERT_EQ(reports.Count(), 2u);
    EXPECT_EQ(reports.All()[0].fault.code, 10054);
    EXPECT_EQ(reports.All()[0].fault.step, net::SocketStep::Receive);
    EXPECT_EQ(reports.All()[0].fault.slot, 7);
    EXPECT_EQ(reports.All()[0].caption, kCaption);
    // 10054 has no text of its own, so the code in the fault is what still tells this condition
    // apart.
    EXPECT_EQ(reports.All()[0].text, kUnknown);
    EXPECT_EQ(reports.Last().fault.step, net::SocketStep::Listen);
    // A report made without a slot carries -1, which cannot be confused with slot 0.
    EXPECT_EQ(reports.Last().fault.slot, -1);
    EXPECT_EQ(reports.Last().text, "アドレスがすでに使用中です");
}

// The socket layer shows nothing itself: without a report function an error goes nowhere.
TEST_F(ReportTest, WithoutAReportFunctionNothingIsShownOrPrinted) {
    BoxRecorder boxes;
    qrSocket s;
    net::SetLastSocketError(10048);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(s.ReportSocketError(net::SocketStep::Listen));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_EQ(reports.Count(), 0u);
}

// The host list's failure reaches the endpoint's report like a socket error, by its own row.
TEST_F(ReportTest, AFailedHostSourceIsReportedAsAnUnavailableNetwork) {
    qrSocket s(reports.Sink());
    // The failed result carries a host as well, so the empty answer shows that the status decides
    // and the list is ignored.
    net::SetHostSource([] { return net::HostSourceResult{net::HostSourceStatus::Failed, {u"\\\\A1"}}; });
    EXPECT_EQ(s.EnumNetworkHosts(s.WorkgroupName()), std::nullopt);
    net::SetHostSource([] { return net::HostSourceResult{net::HostSourceStatus::Ok, {u"\\\\A1"}}; });
    EXPECT_EQ(s.EnumNetworkHosts(s.WorkgroupName()), u"\\\\A1");
    // The source was set through a free function and would stay for later tests; it is cleared
    // before the ASSERT, which can leave the test early.
    net::SetHostSource({});
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.Last().fault.code, net::kNetworkUnavailable);
    EXPECT_EQ(reports.Last().fault.step, net::SocketStep::Browse);
    EXPECT_EQ(reports.Last().caption, kCaption);
    EXPECT_EQ(reports.Last().text, "ネットワークが利用できません。");
}

TEST_F(ReportTest, StartSocketsSucceedsWithVersionOneOne) {
    qrSocket s(reports.Sink());
    EXPECT_EQ(s.WsaVersion(), 0);
    EXPECT_TRUE(s.StartSockets());
    // Version 1.1 with one number in each byte; before the start the value is 0.
    EXPECT_EQ(s.WsaVersion(), 0x0101);
    EXPECT_EQ(reports.Count(), 0u);
    EXPECT_EQ(s.Socket(), -1); // starting the interface creates no socket
}

TEST(SocketNames, ComputerNameIsTheHostName) {
    char name[256] = {};
    // The last byte is held back so that a name cut off at the buffer's end still has its
    // terminating zero.
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    qrSocket s;
    std::u16string expected(name, name + std::strlen(name)); // host names are ASCII here
    EXPECT_EQ(std::u16string(s.ComputerName()), expected);

    char domain[256] = {};
    getdomainname(domain, sizeof domain - 1);
    // Linux gives "(none)" when no domain is set; the workgroup name must then be empty and not
    // repeat that placeholder.
    if (domain[0] == 0 || std::strcmp(domain, "(none)") == 0)
        EXPECT_EQ(s.WorkgroupName()[0], u'\0');
    else
        EXPECT_EQ(std::u16string(s.WorkgroupName()), std::u16string(domain, domain + std::strlen(domain)));
}

} // namespace
