#include "app/commandLine.h"

#include <gtest/gtest.h>

TEST(CommandLine, ParsesModesAndRejectsBadValues) {
    struct Case {
        QStringList args;
        CommandLine::Start start;
        QString host;
        int port;
        bool error;
    };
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
    };
    for (const Case& c : cases) {
        const CommandLine cl = ParseCommandLine(c.args);
        const std::string what = c.args.join(' ').toStdString();
        EXPECT_EQ(!cl.error.isEmpty(), c.error) << what;
        if (!c.error) {
            EXPECT_EQ(cl.start, c.start) << what;
            EXPECT_EQ(cl.host, c.host) << what;
            EXPECT_EQ(cl.port, c.port) << what;
        }
    }
    EXPECT_TRUE(ParseCommandLine({"--help"}).help);
}
