#include "about/versionInfo.h"
#include "platform/language.h"

#include <QFileInfo>

#ifndef QUARLEN_VERSION
#error "QUARLEN_VERSION must be defined by the build (the project version)"
#endif

FILEVERSION_INFO ReadVersionInfo(const QString& /*exePath*/) {
    // Comments, LegalTrademarks, PrivateBuild and SpecialBuild are not set below and stay empty.
    FILEVERSION_INFO info;
    info.InternalName = QStringLiteral("Quarlen");
    info.ProductName = QStringLiteral("Quarlen");
    info.CompanyName = QStringLiteral("Hollowfen");
    info.LegalCopyright = QStringLiteral("Copyright (C) 2024 Hollowfen");
    info.ProductVersion = QStringLiteral(QUARLEN_VERSION);
    info.FileDescription = QString::fromUtf8("TCP/IP通信デバッガ");
    info.FileVersion = QStringLiteral(QUARLEN_VERSION);
    info.OriginalFilename = QStringLiteral("quarlen");
    return info;
}

QString BuildStatusText(const char* buildDate, const char* buildTime) {
    // The compiler pads a day below 10 with a blank ("Jan  3 2027"): the date reads Jan/3/2027.
    QString date = QString::fromLatin1(buildDate ? buildDate : "");
    if (date.size() > 4 && date[3] == QLatin1Char(' ') && date[4] == QLatin1Char(' '))
        date.remove(4, 1);
    date.replace(QLatin1Char(' '), QLatin1Char('/'));
    return QStringLiteral("BuildStatus %1 %2").arg(date, QString::fromLatin1(buildTime ? buildTime : ""));
}

const char* MakerWebAddress() {
#ifdef QUARLEN_HOMEPAGE
    return QUARLEN_HOMEPAGE;
#else
    return "";
#endif
}

QString SupportMailUrl(const QDate& today) {
    return QStringLiteral("mailto:%1 ?subject=Ferrowind Support(%2/%3/%4)")
        .arg(QString::fromLatin1(kSupportMailAddress))
        .arg(today.year())
        .arg(today.month())
        .arg(today.day());
}

QString HelpFilePath(const QString& exeDir) {
    // The English page when English was chosen and it is there; else the Japanese one.
    QStringList pages{QStringLiteral("Quarlen.html")};
    if (platform::CurrentLanguage() == platform::UiLanguage::English)
        pages.prepend(QStringLiteral("Quarlen.en.html"));
    for (const QString& page : pages) {
        for (const char* dir : {"help/", "../share/quarlen/help/"}) {
            const QString path = exeDir + QLatin1StringView(dir) + page;
            if (QFileInfo(path).isFile())
                return path;
        }
    }
    return exeDir + QStringLiteral("help/Quarlen.html");
}
