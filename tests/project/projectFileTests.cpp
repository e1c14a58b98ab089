/*
 * Checks saving and loading of project files against a real file system. The tests work in a
 * temporary directory owned by the fixture, call SaveProjectFile or LoadProjectFile there, and
 * compare the bytes on disk with the text WriteProject gives, or the loaded data with a known
 * sample. The failure tests also check that the earlier file or the caller's data is unchanged.
 * Listing the directory afterwards reveals any file a save left behind.
 */
#include "project/projectFile.h"
#include "support/testFiles.h"

#include "projectTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// googletest builds a new fixture for each test, so no test sees another's files; the directory is
// removed when the fixture is destroyed.
class ProjectFile : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString Path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    // The marker text keeps a file that cannot be opened from passing as an empty one.
    static QByteArray Contents(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    // Returns void because the ASSERT macros need it. A failed one leaves only this helper: the
    // failure is recorded, but the calling test runs on.
    static void Write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    // Hidden and system entries are included so that a leftover temporary file shows up even under
    // a dot name.
    QStringList Entries() const {
        return QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    }
    // Builds equal data on every call, so a fresh Sample() can serve as the expected value after a
    // load that must change nothing. The 5000 bytes also make its text long enough for the size
    // limit test.
    static ProjectData Sample() {
        ProjectData d;
        d.port = QStringLiteral("4321");
        d.sendBuffer = ByteBuffer(5000, 0x5A);
        d.triggerPages = {{{0x00}, {0x01}, false}, {}};
        return d;
    }
    static QByteArray Bytes(const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); }
};

TEST_F(ProjectFile, SaveThenLoadUnderAJapaneseName) {
    ASSERT_TRUE(dir.isValid());
    const QString path = Path("設定ファイル.qrp");
    const ProjectData saved = Sample();
    ASSERT_TRUE(SaveProjectFile(path, saved));
    EXPECT_EQ(Contents(path), Bytes(WriteProject(saved)));
    ProjectData loaded;
    ASSERT_EQ(LoadProjectFile(path, loaded), ProjectLoad::Ok);
    // Loading also enters the port in portEntries, which the saved data left empty, so the
    // expected data differs from it there.
    ProjectData expected = saved;
    expected.portEntries = {saved.port};
    EXPECT_EQ(loaded, expected);
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("設定ファイル.qrp")}); // no temporary file left
}

TEST_F(ProjectFile, SaveReplacesALongerFileAndKeepsItsPermissions) {
    const QString path = Path("p.qrp");
    // Far longer than an empty project's text, so old bytes left after the new end would fail the
    // comparison.
    Write(path, QByteArray(100000, 'x'));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    ASSERT_TRUE(SaveProjectFile(path, ProjectData{}));
    EXPECT_EQ(Contents(path), Bytes(WriteProject(ProjectData{})));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries().size(), 1);
}

TEST_F(ProjectFile, SaveThroughASymbolicLinkWritesItsTarget) {
    const QString target = Path("real.qrp");
    const QString link = Path("link.qrp");
    Write(target, "old");
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_TRUE(SaveProjectFile(link, Sample()));
    // Renaming a new file onto the link's own path would turn the link into a regular file and
    // leave the target old.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(Contents(target), Bytes(WriteProject(Sample())));
}

TEST_F(ProjectFile, SaveFailsWhereNoFileCanBeCreated) {
    EXPECT_FALSE(SaveProjectFile(Path("missing/p.qrp"), Sample()));
    EXPECT_FALSE(SaveProjectFile(QString(), Sample()));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    // The target exists but is a directory, which must neither be replaced nor gain a file beside
    // it.
    EXPECT_FALSE(SaveProjectFile(Path("folder"), Sample()));
    EXPECT_TRUE(QFileInfo(Path("folder")).isDir());
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("folder")});
}

TEST_F(ProjectFile, SaveLeavesAFileWeMayNotWrite) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write any file";
    const QString path = Path("ro.qrp");
    Write(path, "old");
    // Only the file is read-only; its directory stays writable. A save that merely renamed a new
    // file over it would succeed, so this checks that the file's own mode is respected.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    EXPECT_FALSE(SaveProjectFile(path, Sample()));
    EXPECT_EQ(Contents(path), QByteArray("old"));
}

TEST_F(ProjectFile, AFailedWriteLeavesTheEarlierFileIntact) {
    const QString path = Path("p.qrp");
    ASSERT_TRUE(SaveProjectFile(path, ProjectData{}));
    const QByteArray earlier = Contents(path);
    {
        // The first save ran before the limit, and the block ends the limit's lifetime before the
        // last save.
        FileSizeLimit limit(4096); // the sample's text is over 25 000 bytes
        ASSERT_TRUE(limit.ok);
        EXPECT_FALSE(SaveProjectFile(path, Sample()));
        // With no earlier file to keep, a failed save must not leave a partial new one; the
        // listing below checks that.
        EXPECT_FALSE(SaveProjectFile(Path("new.qrp"), Sample()));
    }
    EXPECT_EQ(Contents(path), earlier);
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("p.qrp")});
    ASSERT_TRUE(SaveProjectFile(path, Sample())); // and the next save works
    EXPECT_EQ(Contents(path), Bytes(WriteProject(Sample())));
}

TEST_F(ProjectFile, LoadOfWhatIsNoReadableFileChangesNothing) {
    // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero has no end,
    // so a load that did not turn these away could hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path("fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    for (const QString& path :
         {Path("missing.qrp"), Path("folder"), Path("fifo"), QStringLiteral("/dev/zero"), QString()}) {
        SCOPED_TRACE(path.toStdString());
        // Starts from filled data, so clearing it or changing part of it would be noticed.
        ProjectData data = Sample();
        EXPECT_EQ(LoadProjectFile(path, data), ProjectLoad::CannotRead);
        EXPECT_EQ(data, Sample());
    }
}

TEST_F(ProjectFile, LoadOfAForeignFileIsNoProject) {
    // The name lacks its brackets, so the valid-looking port line after it must not be taken over.
    Write(Path("other.txt"), "Quarlen\r\n:PORT=1\r\n");
    ProjectData data = Sample();
    EXPECT_EQ(LoadProjectFile(Path("other.txt"), data), ProjectLoad::NotProject);
    EXPECT_EQ(data, Sample());
}

// Sparse files stand for files larger than memory: the header decides first, and a project
// past the limit is refused unread.
TEST_F(ProjectFile, LargeFilesAreJudgedByTheirHeaderAndRefusedPastTheLimit) {
    const QByteArray header = "[Quarlen]\r\n:PORT=\"5\"\r\n";
    // The length is given because the text contains NUL bytes: 2 for the byte order mark, 18 for
    // the nine characters of the header and 4 for the line end make 24.
    const QByteArray utf16Header("\xFF\xFE[\0Q\0u\0a\0r\0l\0e\0n\0]\0\r\0\n\0", 24);
    struct Case {
        const char* name;
        QByteArray start;
        qint64 size;
        ProjectLoad result;
    };
    // one_past is the smallest size that must be refused. foreign_2gib has the header only on its
    // second line, which does not make it a project. past_a_block has size 0, meaning it stays as
    // written: 100000 spaces after :SENDDATA must load as an empty buffer.
    const Case cases[] = {
        {"sparse_64gib.qrp", header, qint64(64) << 30, ProjectLoad::TooLarge},
        {"one_past.qrp", header, kMaxProjectFileBytes + 1, ProjectLoad::TooLarge},
        {"utf16_64gib.qrp", utf16Header, qint64(64) << 30, ProjectLoad::TooLarge},
        {"foreign_2gib.bin", "hello\r\n[Quarlen]\r\n", qint64(2) << 30, ProjectLoad::NotProject},
        {"utf16_foreign.bin", QByteArray("\xFF\xFEh\0i\0", 6), qint64(1) << 30, ProjectLoad::NotProject},
        {"past_a_block.qrp", header + QByteArray(":SENDDATA\r\n") + QByteArray(100000, ' '), 0, ProjectLoad::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Path(c.name);
        Write(path, c.start);
        if (c.size > 0) {
            QFile f(path);
            ASSERT_TRUE(f.resize(c.size)); // a hole: no disk, no memory
        }
        ProjectData data = Sample();
        EXPECT_EQ(LoadProjectFile(path, data), c.result);
        if (c.result == ProjectLoad::Ok) {
            EXPECT_EQ(data.port, "5");
            EXPECT_TRUE(data.sendBuffer.empty());
        } else {
            EXPECT_EQ(data, Sample());
        }
        QFile::remove(path);
    }
}

} // namespace
