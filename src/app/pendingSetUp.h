#pragma once
// A loaded project's connection set-up that could not be shown while a connection was open or
// connecting: the main window takes it into its boxes once the connection is closed.
#include "project/projectData.h"

#include <QString>
#include <QStringList>
#include <optional>

struct PendingSetUp {
    ProjectConnection connection;
    QString port;
    QStringList portEntries; // the file's port lines, each a new entry of the port box's list
    std::optional<ProjectTls> tls;
};
