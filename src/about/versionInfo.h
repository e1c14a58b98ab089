#pragma once
// The program's version texts, build stamp, links and help file location: everything the
// about box and the help command show or open, without any widget.
#include <QDate>
#include <QString>

// The twelve texts of a version resource, each named after its key.
struct FILEVERSION_INFO {
    QString Comments, InternalName, ProductName, CompanyName, LegalCopyright, ProductVersion, FileDescription,
        LegalTrademarks, PrivateBuild, FileVersion, OriginalFilename, SpecialBuild;
};

// Linux executables carry no version resource: the texts are compiled in from the project
// version, so exePath does not change the answer.
FILEVERSION_INFO ReadVersionInfo(const QString& exePath);

// "BuildStatus %s %s" of a compiler date ("Oct 21 2024") and time ("13:05:09"), with the
// characters at positions 15 and 18 (the blanks inside a well-formed date) turned into '/'.
// Null or short inputs give a shorter line; nothing outside the text is touched.
QString BuildStatusText(const char* buildDate, const char* buildTime);

// __DATE__ and __TIME__ of the current build (the stamp source is recompiled on every build).
const char* BuildDate();
const char* BuildTime();

// "mailto:<support address> ?subject=Ferrowind Support(y/m/d)", numbers without leading zeros.
QString SupportMailUrl(const QDate& today);

// The maker's web address as the build was given it (QUARLEN_HOMEPAGE); empty when none was.
const char* MakerWebAddress();
inline constexpr const char* kSupportMailAddress = "support@hollowfen.example";

// The help page for an executable directory that ends with '/': the copy beside the
// executable (build tree), else the installed one under ../share/quarlen, else the first.
QString HelpFilePath(const QString& exeDir);
