#include "app/commandLine.h"
#include "app/tlsOptions.h"
#include "project/projectBinding.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(CommandLine, ParsesModesAndRejectsBadValues) {
    struct Case {
        QStringList args;
        CommandLine::Start start;
        QString host;
        int port;
        bool error;
        // Has a default so that rows without a listen address can leave it out.
        QString listen = {};
    };
    // The rows try both sides of the port range: 65535 is accepted, while 0 and 65536 are refused.
    // An IPv6 address needs brackets when a port follows, since "::1:5000" could be split in more
    // than one way. The brackets are removed from the stored address, so "[::1]:5000" gives host
    // "::1" and port 5000. Client hosts may be names, but a listen address must be numeric.
    const Case cases[] = {
        {{}, CommandLine::Start::None, "", 0, false},
        {{"--server", "1024"}, CommandLine::Start::Server, "", 1024, false},
        {{"--client", "127.0.0.1:5000"}, CommandLine::Start::Client, "127.0.0.1", 5000, false},
        {{"--client", "device.local:65535"}, CommandLine::Start::Client, "device.local", 65535, false},
        {{"--server"}, CommandLine::Start::None, "", 0, true},
        {{"--server", "abc"}, CommandLine::Start::None, "", 0, true},
        {{"--server", "0"}, CommandLine::Start::None, "", 0, true},
        {{"--server", "65536"}, CommandLine::Start::None, "", 0, true},
        {{"--server", "-5"}, CommandLine::Start::None, "", 0, true},
        {{"--client", "hostonly"}, CommandLine::Start::None, "", 0, true},
        {{"--client", ":80"}, CommandLine::Start::None, "", 0, true},
        {{"--client", "h:"}, CommandLine::Start::None, "", 0, true},
        {{"--server", "1", "--client", "h:2"}, CommandLine::Start::Server, "", 1, true},
        {{"--bogus"}, CommandLine::Start::None, "", 0, true},
        // IPv6 and the listen address.
        {{"--client", "[::1]:5000"}, CommandLine::Start::Client, "::1", 5000, false},
        {{"--client", "[fe80::1%eth0]:7"}, CommandLine::Start::Client, "fe80::1%eth0", 7, false},
        {{"--client", "::1:5000"}, CommandLine::Start::None, "", 0, true}, // which colon is the port's?
        {{"--client", "[::1]5000"}, CommandLine::Start::None, "", 0, true},
        {{"--client", "[::1]:"}, CommandLine::Start::None, "", 0, true},
        {{"--server", "127.0.0.1:1024"}, CommandLine::Start::Server, "", 1024, false, "127.0.0.1"},
        {{"--server", "[::1]:1024"}, CommandLine::Start::Server, "", 1024, false, "::1"},
        {{"--server", "[::]:1024"}, CommandLine::Start::Server, "", 1024, false, "::"},
        {{"--server", "localhost:1024"}, CommandLine::Start::None, "", 0, true}, // numeric only
        {{"--server", "300.1.1.1:1024"}, CommandLine::Start::None, "", 0, true},
        {{"--server", "::1:1024"}, CommandLine::Start::None, "", 0, true},
        {{"--server", "127.0.0.1:abc"}, CommandLine::Start::None, "", 0, true},
        {{"--server", ":1024"}, CommandLine::Start::None, "", 0, true},
    };
    for (const Case& c : cases) {
        const CommandLine cl = ParseCommandLine(c.args);
        const std::string what = c.args.join(' ').toStdString();
        // Only the presence of an error is compared, so its wording can change without touching
        // this table.
        EXPECT_EQ(!cl.error.isEmpty(), c.error) << what;
        // The remaining columns count for accepted lines only; in a row that expects an error they
        // are not compared.
        if (!c.error) {
            EXPECT_EQ(cl.start, c.start) << what;
            EXPECT_EQ(cl.host, c.host) << what;
            EXPECT_EQ(cl.port, c.port) << what;
            EXPECT_EQ(cl.listenAddress, c.listen) << what;
        }
    }
    EXPECT_TRUE(ParseCommandLine({"--help"}).help);
}

TEST(CommandLine, TakesOneProjectBeforeOrAfterTheMode) {
    struct Case {
        QStringList args;
        QString project;
        CommandLine::Start start;
        bool error;
    };
    // The project may stand on either side of the mode or alone. An empty name is refused just
    // like a missing one, a second project is an error and not a replacement, and a path with a
    // blank stays whole because it arrives as one argument.
    const Case cases[] = {
        {{"--project", "a.qrp"}, "a.qrp", CommandLine::Start::None, false},
        {{"--project", "a.qrp", "--server", "1024"}, "a.qrp", CommandLine::Start::Server, false},
        {{"--client", "h:1", "--project", "/tmp/b c.qtp"}, "/tmp/b c.qtp", CommandLine::Start::Client, false},
        {{"--project"}, "", CommandLine::Start::None, true},
        {{"--project", ""}, "", CommandLine::Start::None, true},
        {{"--project", "a", "--project", "b"}, "", CommandLine::Start::None, true},
    };
    for (const Case& c : cases) {
        const CommandLine cl = ParseCommandLine(c.args);
        const std::string what = c.args.join(' ').toStdString();
        EXPECT_EQ(!cl.error.isEmpty(), c.error) << what;
        if (!c.error) {
            EXPECT_EQ(cl.project, c.project) << what;
            EXPECT_EQ(cl.start, c.start) << what;
        }
    }
    EXPECT_TRUE(CommandLineUsage().contains("--project FILE"));
}

TEST(CommandLine, AProjectThatCannotBeLoadedIsToldBeforeTheStart) {
    QTemporaryDir dir;
    // Returns the full path so that a table row can create its file and name it in one step. The
    // file is closed when the lambda returns, before anything reads it. EXPECT is used because
    // ASSERT needs a function returning void.
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return dir.filePath(name);
    };
    struct Case {
        QString path;
        QString problem; // what the message says; empty: none
    };
    // A missing file and a directory both count as unreadable, while an empty file can be read but
    // is refused as not being a project. The last row builds its page number from kMaxShownPages,
    // so it stays one above the limit if that constant changes.
    const Case cases[] = {
        {write("ok.qrp", "[Quarlen]\r\n:PORT=\"1\"\r\n"), ""},
        {write("stops.qrp", "[Quarlen]\r\n,\r\n"), ""}, // loads as far as it goes
        {dir.filePath("missing.qrp"), "を読み込めません"},
        {dir.path(), "を読み込めません"},
        {write("foreign.txt", "hello\r\n"), "は正しいQuarlenのプロジェクトファイルではありません"},
        {write("empty.qrp", ""), "は正しいQuarlenのプロジェクトファイルではありません"},
        {write("pages.qrp",
               QString("[Quarlen]\r\n:CUSTOMTRIGGERPAGE%1=\"true\"\r\n").arg(kMaxShownPages + 1).toLatin1()),
         "トリガーページが多すぎる"},
    };
    for (const Case& c : cases) {
        const QString problem = ProjectFileProblem(c.path);
        if (c.problem.isEmpty()) {
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        } else {
            EXPECT_TRUE(problem.contains(c.problem)) << problem.toStdString();
            // The message must name the path, so that the user can see which file was meant.
            EXPECT_TRUE(problem.contains(c.path)) << problem.toStdString();
        }
    }
}

TEST(CommandLine, TlsOptionsGoWithTlsAndGiveItsSettings) {
    struct Case {
        QStringList args;
        QString error; // empty: accepted
    };
    const Case cases[] = {
        {{"--server", "1024", "--tls"}, ""},
        {{"--client", "h:1", "--tls", "--ca", "ca.pem", "--insecure"}, ""},
        {{"--tls", "--cert", "c.pem", "--key", "k.pem", "--server", "1"}, ""},
        {{"--server", "1", "--cert", "c.pem", "--key", "k.pem"}, "--cert は --tls と一緒に指定してください"},
        {{"--client", "h:1", "--insecure"}, "--insecure は --tls と一緒に指定してください"},
        {{"--client", "h:1", "--ca", "ca.pem"}, "--ca は --tls と一緒に指定してください"},
        {{"--server", "1", "--tls", "--cert", "c.pem"}, "--cert と --key は両方指定してください"},
        {{"--server", "1", "--tls", "--key"}, "--key の値がありません"},
        {{"--server", "1", "--tls", "--ca", "a", "--ca", "b"}, "--ca は一つだけ指定してください"},
        // TLS is TCP's only: in either order, with or without a mode.
        {{"--udp", "--server", "1", "--tls"},
         "--tls は --udp と一緒には指定できません（TLSはTCPだけで使えます）"},
        {{"--tls", "--client", "h:1", "--udp"},
         "--tls は --udp と一緒には指定できません（TLSはTCPだけで使えます）"},
        {{"--tls", "--udp"}, "--tls は --udp と一緒には指定できません（TLSはTCPだけで使えます）"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseCommandLine(c.args).error, c.error) << c.args.join(' ').toStdString();
    const net::TlsSettings s =
        TlsSettingsFrom(ParseCommandLine({"--client", "h:1", "--tls", "--ca", "ca.pem", "--insecure"}));
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.caFile, "ca.pem");
    EXPECT_FALSE(s.verifyPeer);
    EXPECT_FALSE(TlsSettingsFrom(ParseCommandLine({"--server", "1"})).enabled);
    EXPECT_TRUE(CommandLineUsage().contains("--insecure"));
}

TEST(CommandLine, ScriptGoesWithTheWindowAndHeadlessOnce) {
    EXPECT_EQ(ParseCommandLine({"--script", "d.lua"}).script, "d.lua");
    const CommandLine headless = ParseCommandLine({"--headless", "--server", "0", "--script", "d.lua"});
    EXPECT_TRUE(headless.error.isEmpty()) << headless.error.toStdString();
    EXPECT_EQ(headless.script, "d.lua");
    EXPECT_EQ(ParseCommandLine({"--script"}).error, "--script の値がありません");
    EXPECT_EQ(ParseCommandLine({"--script", "a.lua", "--script", "b.lua"}).error,
              "--script は一つだけ指定してください");
    EXPECT_TRUE(CommandLineUsage().contains("--script FILE"));
}
