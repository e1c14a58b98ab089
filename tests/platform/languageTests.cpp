// The language choice: kept in the settings file, --lang over it for one run, Japanese whatever
// else; English installed from the catalogue built into the program.
#include "about/versionInfo.h"
#include "platform/language.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using platform::UiLanguage;

namespace {

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "language_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// The settings live in a folder of this test's own, never the user's nor another test process's.
class LanguageTest : public ::testing::Test {
protected:
    void SetUp() override {
        old = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", old); }
    QTemporaryDir config;
    QByteArray old;
};

} // namespace

TEST_F(LanguageTest, TheRunsLanguageIsTheCommandLinesElseTheSavedOneElseJapanese) {
    struct Case {
        const char* what;
        const char* saved; // nullptr: nothing saved
        QStringList args;
        UiLanguage want;
    };
    const Case cases[] = {
        {"nothing saved, nothing given", nullptr, {}, UiLanguage::Japanese},
        {"saved English", "en", {}, UiLanguage::English},
        {"saved Japanese", "ja", {"--server", "1024"}, UiLanguage::Japanese},
        {"--lang en over the saved Japanese", "ja", {"--lang", "en"}, UiLanguage::English},
        {"--lang=ja over the saved English", "en", {"--lang=ja"}, UiLanguage::Japanese},
        {"a bad --lang leaves the saved one", "en", {"--lang", "fr"}, UiLanguage::English},
        {"--lang without its value", nullptr, {"--lang"}, UiLanguage::Japanese},
        {"a saved value that is no language", "english", {}, UiLanguage::Japanese},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(platform::LanguageSettingsPath());
        if (c.saved) {
            UiLanguage l;
            if (platform::ParseLanguage(c.saved, l)) {
                ASSERT_TRUE(platform::SaveLanguage(l));
            } else {
                QFile f(platform::LanguageSettingsPath());
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(QByteArray("[General]\nlanguage=") + c.saved + "\n");
            }
        }
        EXPECT_EQ(platform::LanguageOfRun(c.args), c.want);
    }
}

TEST_F(LanguageTest, EnglishComesFromTheCatalogueBuiltIn) {
    App();
    EXPECT_EQ(platform::CurrentLanguage(), UiLanguage::Japanese);
    QTemporaryDir dir;
    const QString exeDir = dir.path() + '/';
    ASSERT_TRUE(QDir().mkpath(exeDir + "help"));
    for (const char* page : {"help/Quarlen.html", "help/Quarlen.en.html"}) {
        QFile f(exeDir + page);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(HelpFilePath(exeDir), exeDir + "help/Quarlen.html"); // Japanese: its own page

    ASSERT_TRUE(platform::InstallLanguage(UiLanguage::English));
    EXPECT_EQ(platform::CurrentLanguage(), UiLanguage::English);
    EXPECT_EQ(HelpFilePath(exeDir), exeDir + "help/Quarlen.en.html");
    QFile::remove(exeDir + "help/Quarlen.en.html");
    EXPECT_EQ(HelpFilePath(exeDir), exeDir + "help/Quarlen.html"); // no English page: the Japanese one
}
