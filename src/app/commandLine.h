#pragma once
// Command-line options: load a project, then start listening or connecting, as soon as the
// window is shown; or, with --headless, play the device without any window.
#include <QString>
#include <QStringList>

struct CommandLine {
    enum class Start { None, Server, Client };
    Start start = Start::None;
    QString host;          // --client: a name or a numeric address (IPv6 without its brackets)
    QString listenAddress; // --server ADDR:PORT: a numeric local address; empty when not given
    int port = 0;
    QString project; // empty: none
    QString script;  // --script FILE: a .lua device script over the project's; empty: none
    bool udp = false; // --udp: the connection uses UDP instead of TCP
    bool help = false;
    QString language; // --lang ja|en: this run's language (main reads it before parsing); empty none

    // --headless and the options that only it takes.
    bool headless = false;
    int sendPage = -1;        // --send: a CustomSendPage; -1 none
    int channels = 32;        // --channels, as the window's default list
    bool channelsGiven = false; // over the project's :CHANNELS when given
    int durationMs = 0;       // --duration in milliseconds; 0 until a signal
    QString log;              // --log FILE, "-" standard output; empty none
    QString save;             // --save DIR; empty none
    QString pcap;             // --pcap FILE: the capture, written as the run goes; "-" standard output; empty none
    // Wireshark's extcap: its FIFO closing is a stop, not a failure; and since Wireshark shows all an
    // extcap writes on standard error as a failure, only failures go there, the run's progress to
    // progressFile (none when empty).
    bool extcap = false;
    QString progressFile;
    int captureLimitMiB = 64; // --capture-limit: the capture kept in memory, in MiB
    bool captureLimitGiven = false; // over the project's limit when given
    // --buffer-limit (window and headless): what the channel buffers hold together, in MiB.
    int bufferLimitMiB = 1024;
    bool bufferLimitGiven = false; // over the project's limit when given

    // --tls and its files (empty: none; server mode then takes the first certificate).
    bool tls = false;
    QString cert, key, ca;
    bool insecure = false; // --insecure: the client does not check the server's certificate

    QString error; // non-empty: print it and exit with a failure status
};

// Arguments without the program name. In headless mode `--server 0` lets the kernel choose
// the port (the runner prints it).
CommandLine ParseCommandLine(const QStringList& arguments);
QString CommandLineUsage();
// Why the project file at path cannot be loaded at start (it cannot be read or is no
// project); empty when it can.
QString ProjectFileProblem(const QString& path);
