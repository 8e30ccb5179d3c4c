// khronar-fetch into a central database, end to end: the program against the device
// simulator and a PostgreSQL server of the test's own, compared with the same download
// into a log file; collectors side by side; the server's faults; the export of a
// device's log without a port.

#include "fetch/fetchoptions.h"

#include "tests/support/csvfixture.h"
#include "tests/support/fetchprocess.h"
#include "tests/support/postgresserver.h"
#include "tests/support/simulatorprocess.h"
#include "tests/support/stationlogs.h"
#include "tests/support/storedrows.h"
#include "tests/support/tcppeers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <signal.h>

namespace {

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("no file");
}

} // namespace

class tst_FetchServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void commandLine_data();
    void commandLine();
    void serverFaults_data();
    void serverFaults();
    void serverHoldsWhatAFileHolds();
    void secondRunAppendsOnlyWhatIsNew();
    void hostileDeviceName();
    void twoCollectorsAtOnce_data();
    void twoCollectorsAtOnce();
    void heldDeviceNamesItsCollector();
    void serverGoneMidDownload_data();
    void serverGoneMidDownload();
    void exportWithoutAPort_data();
    void exportWithoutAPort();
    void exportUsageAndFaults_data();
    void exportUsageAndFaults();
    void mergedExportOfAStation_data();
    void mergedExportOfAStation();

private:
    QString file(const QString &name) const { return dir->filePath(name); }
    // A new simulator playing `json`; its port.
    QString startDevice(const QString &json, const QStringList &options = {});
    QProcess *startFetch(const QString &port, const QStringList &arguments);
    FetchResult fetch(const QString &port, const QStringList &arguments);
    QStringList serverArguments(const QString &device) const;
    QStringList serverRows(const QString &device) { return serverLogRows(server, database, device); }
    QString sql(const QString &statement) { return server.psql(database, statement); }

    PostgresServer server;
    QString database;
    // The station of the merged export's test, downloaded once for all its rows: its
    // database and the log files of the same devices.
    QString stationDatabase;
    std::unique_ptr<QTemporaryDir> stationDir;
    int databases = 0;
    std::unique_ptr<QTemporaryDir> dir;
    std::vector<std::unique_ptr<SimulatorProcess>> devices;
    std::vector<std::unique_ptr<QProcess>> fetches;
};

void tst_FetchServer::initTestCase()
{
    QVERIFY2(server.start(), qPrintable(server.error()));
}

void tst_FetchServer::init()
{
    dir = std::make_unique<QTemporaryDir>();
    database = QStringLiteral("fetch%1").arg(++databases);
    QVERIFY2(server.createDatabase(database), qPrintable(server.error()));
}

void tst_FetchServer::cleanup()
{
    for (auto &process : fetches) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished();
        }
    }
    fetches.clear();
    devices.clear();
    dir.reset();
}

QString tst_FetchServer::startDevice(const QString &json, const QStringList &options)
{
    const QString logPath = file(QStringLiteral("device%1.json").arg(devices.size()));
    devices.push_back(std::make_unique<SimulatorProcess>(QStringLiteral(KHRONAR_DEVSIM)));
    if (!writeDeviceLog(logPath, json)
        || !devices.back()->start(QStringList{"--log", logPath, "--baud", "115200"} + options))
        return QString();
    return devices.back()->path;
}

QProcess *tst_FetchServer::startFetch(const QString &port, const QStringList &arguments)
{
    fetches.push_back(std::make_unique<QProcess>());
    QProcess *process = fetches.back().get();
    process->start(QStringLiteral(KHRONAR_FETCH), QStringList{"--port", port, "--baud", "115200"} + arguments);
    process->closeWriteChannel();
    return process;
}

FetchResult tst_FetchServer::fetch(const QString &port, const QStringList &arguments)
{
    return finishFetch(*startFetch(port, arguments));
}

QStringList tst_FetchServer::serverArguments(const QString &device) const
{
    return {"--db", server.url(database), "--device", device};
}

// Null error: sound. Otherwise a part of the message.
void tst_FetchServer::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    const QStringList port = {"--port", "ttyUSB0"};
    QTest::newRow("server") << port + QStringList{"--db", "postgresql://db.example/khronar", "--device", "pump"}
                            << QString();
    QTest::newRow("server, a bus") << port + QStringList{"--db",        "postgres://u@db:6432/k",
                                                         "--device",    "bus-{address}",
                                                         "--address",   "1-3",
                                                         "--lock-wait", "0"}
                                   << QString();
    QTest::newRow("wrong scheme") << port + QStringList{"--db", "mysql://db/khronar", "--device", "pump"}
                                  << "--db: \"mysql://\" is no server URL";
    QTest::newRow("no database") << port + QStringList{"--db", "postgresql://db.example", "--device", "pump"}
                                 << "no database";
    QTest::newRow("no device") << port + QStringList{"--db", "postgresql://db/k"} << "--device NAME is required";
    QTest::newRow("empty device") << port + QStringList{"--db", "postgresql://db/k", "--device", ""}
                                  << "--device NAME is required";
    QTest::newRow("device with a file") << port + QStringList{"--db", "site.db", "--device", "pump"}
                                        << "--device and --lock-wait go with a server URL";
    QTest::newRow("one device for a bus")
        << port + QStringList{"--db", "postgresql://db/k", "--device", "pump", "--address", "1,2"}
        << "--device must hold {address}";
    QTest::newRow("lock wait") << port + QStringList{"--db", "postgresql://db/k", "--device", "p", "--lock-wait", "-1"}
                               << "--lock-wait";
    // The message never repeats the URL, which may hold a password.
    QTest::newRow("port of a URL with a password")
        << port + QStringList{"--db", "postgresql://u:hunter2@db:99999/k", "--device", "p"} << "99999";
}

void tst_FetchServer::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const FetchCommandLine parsed = parseFetchCommandLine(arguments);
    if (error.isNull()) {
        QCOMPARE(parsed.error, QString());
        QVERIFY(fetchesToServer(parsed.options));
        return;
    }
    QVERIFY2(parsed.error.contains(error), qPrintable(parsed.error));
    QVERIFY(!parsed.error.contains(QStringLiteral("hunter2")));
    // The program says the same and exits 2, before it touches a port.
    const FetchResult run = finishFetch(*startFetch(QStringLiteral("/dev/khronar-no-such-port"), arguments.mid(2)));
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.startsWith(QStringLiteral("khronar-fetch: ") + parsed.error), qPrintable(run.err));
}

void tst_FetchServer::serverFaults_data()
{
    // {port} the server's, {db} the test's database, {closed} a port nobody listens on
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("message");
    QTest::newRow("unreachable") << "postgresql://khronar_test@127.0.0.1:{closed}/{db}"
                                 << "Connection refused";
    QTest::newRow("login refused") << "postgresql://nobody:hunter2@127.0.0.1:{port}/{db}"
                                   << "role \"nobody\" does not exist";
    QTest::newRow("no such database") << "postgresql://khronar_test@127.0.0.1:{port}/nothing_here"
                                      << "database \"nothing_here\" does not exist";
}

void tst_FetchServer::serverFaults()
{
    QFETCH(QString, url);
    QFETCH(QString, message);
    const QString port = startDevice(QString::fromUtf8(BaseLog));
    QVERIFY(!port.isEmpty());
    url.replace(QStringLiteral("{port}"), QString::number(server.serverPort()));
    url.replace(QStringLiteral("{closed}"), QString::number(refusingPort()));
    url.replace(QStringLiteral("{db}"), database);
    qputenv("PGPASSWORD", "pgpass-secret");
    const FetchResult run = fetch(port, {"--db", url, "--device", "pump"});
    qunsetenv("PGPASSWORD");
    QCOMPARE(run.exitCode, 6);
    QVERIFY2(run.err.startsWith(QStringLiteral("khronar-fetch: адрес 1: 127.0.0.1:")), qPrintable(run.err));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    QVERIFY(!run.err.contains(QStringLiteral("hunter2")) && !run.err.contains(QStringLiteral("pgpass-secret")));
}

// The same device read into a file and into the server: the same rows, the same CSV.
void tst_FetchServer::serverHoldsWhatAFileHolds()
{
    const QString port = startDevice(QString::fromUtf8(BaseLog));
    QVERIFY(!port.isEmpty());
    const FetchResult toFile = fetch(port, {"--db", file("log.db"), "--csv", file("file.csv")});
    QCOMPARE(toFile.exitCode, 0);
    const FetchResult toServer = fetch(port, serverArguments("pump") + QStringList{"--csv", file("server.csv")});
    QCOMPARE(toServer.err, QString());
    QCOMPARE(toServer.exitCode, 0);

    QCOMPARE(serverRows("pump").size(), 6);
    QCOMPARE(serverRows("pump"), fileLogRows(file("log.db")));
    QCOMPARE(fileContent(file("server.csv")), fileContent(file("file.csv")));
    QCOMPARE(sql("SELECT message FROM khronar.log WHERE i = 101"), QStringLiteral("Давление 12.34 бар"));
    QCOMPARE(sql("SELECT message FROM khronar.log WHERE i = 105"), QStringLiteral("Неизвестное событие"));
    QCOMPARE(sql("SELECT count(*) FROM khronar.event"), QStringLiteral("3"));
}

void tst_FetchServer::secondRunAppendsOnlyWhatIsNew()
{
    QString port = startDevice(QString::fromUtf8(BaseLog));
    QCOMPARE(fetch(port, serverArguments("pump")).exitCode, 0);
    QCOMPARE(fetch(port, serverArguments("pump")).exitCode, 0);
    QCOMPARE(fetch(port, {"--db", file("log.db")}).exitCode, 0);
    QCOMPARE(serverRows("pump"), fileLogRows(file("log.db")));

    port = startDevice(grownLog());
    const FetchResult run = fetch(port, serverArguments("pump") + QStringList{"--csv", file("server.csv")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());
    QCOMPARE(fetch(port, {"--db", file("log.db"), "--csv", file("file.csv")}).exitCode, 0);
    QCOMPARE(serverRows("pump").size(), 9);
    QCOMPARE(serverRows("pump"), fileLogRows(file("log.db")));
    QCOMPARE(fileContent(file("server.csv")), fileContent(file("file.csv")));
}

void tst_FetchServer::hostileDeviceName()
{
    const QString name = QStringLiteral("x'); DROP TABLE khronar.log;--");
    const QString port = startDevice(QString::fromUtf8(BaseLog));
    const FetchResult run = fetch(port, serverArguments(name));
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(sql("SELECT name FROM khronar.device"), name);
    QCOMPARE(sql("SELECT count(*) FROM khronar.log"), QStringLiteral("6"));
}

// Two collectors at once, each on its own line: for two devices, each allowed no wait
// for its lock at all, as they never wait on each other; for the same device reached
// twice (two gateways), where the second waits for the first and then finds nothing
// new. No record is stored twice.
void tst_FetchServer::twoCollectorsAtOnce_data()
{
    QTest::addColumn<QString>("firstDevice");
    QTest::addColumn<QString>("secondDevice");
    QTest::addColumn<QString>("lockWait");
    QTest::newRow("two devices") << "one"
                                 << "two"
                                 << "0";
    QTest::newRow("the same device") << "pump"
                                     << "pump"
                                     << "120";
}

void tst_FetchServer::twoCollectorsAtOnce()
{
    QFETCH(QString, firstDevice);
    QFETCH(QString, secondDevice);
    QFETCH(QString, lockWait);
    QStringList rows;
    const QString json = longDeviceLog(300, &rows);
    const QString first = startDevice(json);
    const QString second = startDevice(json);
    QProcess *one = startFetch(first, serverArguments(firstDevice) + QStringList{"--lock-wait", lockWait});
    QProcess *two = startFetch(second, serverArguments(secondDevice) + QStringList{"--lock-wait", lockWait});
    const FetchResult a = finishFetch(*one);
    const FetchResult b = finishFetch(*two);
    QCOMPARE(a.err, QString());
    QCOMPARE(b.err, QString());
    QCOMPARE(a.exitCode, 0);
    QCOMPARE(b.exitCode, 0);
    QCOMPARE(serverRows(firstDevice), rows);
    QCOMPARE(serverRows(secondDevice), rows);
    const int devices = firstDevice == secondDevice ? 1 : 2;
    QCOMPARE(sql("SELECT count(*), count(DISTINCT (device, i)) FROM khronar.log"),
             QStringLiteral("%1|%1").arg(300 * devices));
}

// A collector that follows a device holds it; another one is refused after its wait,
// told who holds it. What the follower prints is the server's CSV of the new records.
void tst_FetchServer::heldDeviceNamesItsCollector()
{
    const QString port = startDevice(QString::fromUtf8(BaseLog), {"--append-every", "1"});
    QProcess *follower = startFetch(port, serverArguments("pump") + QStringList{"--follow"});
    QByteArray printed;
    QTRY_VERIFY_WITH_TIMEOUT((printed += follower->readAllStandardOutput()).count('\n') >= 1, 30000);

    const QString other = startDevice(QString::fromUtf8(BaseLog));
    const FetchResult refused = fetch(other, serverArguments("pump") + QStringList{"--lock-wait", "1"});
    QCOMPARE(refused.exitCode, 6);
    QVERIFY2(refused.err.startsWith(QStringLiteral("khronar-fetch: адрес 1: 127.0.0.1:%1/%2: Журнал устройства "
                                                   "\"pump\" уже загружает другой сборщик: khronar-fetch ")
                                        .arg(server.serverPort())
                                        .arg(database)),
             qPrintable(refused.err));
    QVERIFY2(refused.err.contains(QStringLiteral("(адрес 127.0.0.1, с ")), qPrintable(refused.err));

    ::kill(pid_t(follower->processId()), SIGINT);
    const FetchResult followed = finishFetch(*follower);
    QCOMPARE(followed.exitCode, 130);
    printed += followed.out;
    QCOMPARE(followed.err, QString());
    // The lines printed are the last ones of the server's export.
    QCOMPARE(fetch(other, serverArguments("pump") + QStringList{"--csv", file("all.csv")}).exitCode, 0);
    const QByteArray all = fileContent(file("all.csv"));
    QVERIFY2(all.endsWith(printed) || all.contains(printed), printed.constData());
    QVERIFY(printed.count('\n') >= 1 && all.count('\n') >= 7);
}

// A server restarted by its administrator, and one that goes away at once as a crashed
// one does, mid-download: the run ends with one line that names the server, as its
// other faults do, and says what the server (and libpq) said; nothing else is written,
// libpq's own notices included. The next run resumes exactly where the server's rows
// end.
void tst_FetchServer::serverGoneMidDownload_data()
{
    QTest::addColumn<bool>("crash");
    QTest::newRow("restarted") << false;
    QTest::newRow("stopped at once") << true;
}

void tst_FetchServer::serverGoneMidDownload()
{
    QFETCH(bool, crash);
    QStringList rows;
    const QString port = startDevice(longDeviceLog(500, &rows));
    QProcess *collector = startFetch(port, serverArguments("pump"));
    auto stored = [this] { return sql("SELECT count(*) FROM khronar.log").toInt(); };
    QTRY_VERIFY_WITH_TIMEOUT(stored() >= 20 || collector->state() == QProcess::NotRunning, 60000);
    QVERIFY(collector->state() == QProcess::Running);
    if (crash)
        QVERIFY2(server.stopImmediately(), qPrintable(server.error()));
    else
        QVERIFY2(server.restart(), qPrintable(server.error()));
    const FetchResult cut = finishFetch(*collector);
    if (crash)
        QVERIFY2(server.startAgain(), qPrintable(server.error()));
    QCOMPARE(cut.exitCode, 6);
    const QString where
        = QStringLiteral("khronar-fetch: адрес 1: 127.0.0.1:%1/%2: ").arg(server.serverPort()).arg(database);
    QVERIFY2(cut.err.startsWith(where), qPrintable(cut.err));
    QVERIFY2(cut.err.size() > where.size() + 1, qPrintable(cut.err));
    QVERIFY2(!cut.err.contains(QStringLiteral("()")), qPrintable(cut.err));
    QCOMPARE(cut.err.count(QLatin1Char('\n')), 1);
    // What the server kept is where the next run resumes (a crash of this one, without
    // fsync, may lose its last commits, as a server with a volatile disk cache would).
    const QStringList first = serverRows("pump");
    QVERIFY2(first.size() < rows.size(), qPrintable(QString::number(first.size())));
    if (!crash)
        QVERIFY2(first.size() >= 20, qPrintable(QString::number(first.size())));
    QCOMPARE(first, rows.mid(0, first.size()));

    const FetchResult again = fetch(port, serverArguments("pump"));
    QCOMPARE(again.err, QString());
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(serverRows("pump"), rows);
}

// The export of a device's log on the server with the filter options: the same bytes
// as the export of a log file that holds the same records, read from the same device.
// Another device's records, stored before and after, stay out of it.
void tst_FetchServer::exportWithoutAPort_data()
{
    QTest::addColumn<QStringList>("filter");
    QTest::newRow("everything") << QStringList();
    QTest::newRow("types") << QStringList{"--type", "error,warning"};
    QTest::newRow("information keeps no more than its own") << QStringList{"--type", "info"};
    QTest::newRow("span") << QStringList{"--from", "2024-03-15 13:46", "--to", "2024-03-15 13:49:10"};
    QTest::newRow("text in any case") << QStringList{"--grep", "НОМЕР 1"};
    QTest::newRow("expression, types and a lower bound") << QStringList{
        "--grep", "^номер [0-9]*7$", "--regex", "--type", "info,change", "--from", "2024-03-15 13:45:40"};
    QTest::newRow("nothing passes") << QStringList{"--type", "error", "--grep", "нет такого"};
}

void tst_FetchServer::exportWithoutAPort()
{
    QFETCH(QStringList, filter);
    QStringList rows;
    const QString json = longDeviceLog(300, &rows);
    const QString base = startDevice(QString::fromUtf8(BaseLog));
    QCOMPARE(fetch(base, serverArguments("other")).exitCode, 0);
    const QString port = startDevice(json);
    QCOMPARE(fetch(port, serverArguments("pump")).exitCode, 0);
    QCOMPARE(fetch(port, {"--db", file("log.db")}).exitCode, 0);
    QCOMPARE(fetch(startDevice(grownLog()), serverArguments("other")).exitCode, 0);

    QProcess fromFile;
    fromFile.start(QStringLiteral(KHRONAR_FETCH),
                   QStringList{"--db", file("log.db"), "--csv", file("file.csv")} + filter);
    const FetchResult fileRun = finishFetch(fromFile);
    QCOMPARE(fileRun.exitCode, 0);
    QProcess fromServer;
    fromServer.start(QStringLiteral(KHRONAR_FETCH),
                     serverArguments("pump") + QStringList{"--csv", file("server.csv")} + filter);
    const FetchResult serverRun = finishFetch(fromServer);
    QCOMPARE(serverRun.err, QString());
    QCOMPARE(serverRun.exitCode, 0);

    const QByteArray expected = fileContent(file("file.csv"));
    QCOMPARE(fileContent(file("server.csv")), expected);
    const int lines = int(expected.count('\n'));
    if (filter.isEmpty())
        QCOMPARE(lines, 300);
    else if (QTest::currentDataTag() == QByteArray("nothing passes"))
        QCOMPARE(lines, 0);
    else
        QVERIFY2(lines > 0 && lines < 300, expected.left(200).constData());
}

void tst_FetchServer::exportUsageAndFaults_data()
{
    QTest::addColumn<QStringList>("arguments"); // {url} the test's database
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("no device") << QStringList{"--db", "{url}", "--csv", "x.csv"} << 2
                               << "--device NAME is required with a server URL";
    QTest::newRow("a lock wait means nothing to an export")
        << QStringList{"--db", "{url}", "--device", "pump", "--lock-wait", "5", "--csv", "x.csv"} << 2
        << "--lock-wait needs --port";
    QTest::newRow("no such device") << QStringList{"--db",  "{url}", "--device", "x'); DROP TABLE khronar.log;--",
                                                   "--csv", "x.csv"}
                                    << 6 << "Устройство \"x'); DROP TABLE khronar.log;--\" не найдено на сервере";
    QTest::newRow("a device and a pattern")
        << QStringList{"--db", "{url}", "--device", "pump", "--device-like", "p%", "--csv", "x.csv"} << 2
        << "--device and --device-like do not go together";
    QTest::newRow("an empty pattern") << QStringList{"--db", "{url}", "--device-like", "", "--csv", "x.csv"} << 2
                                      << "--device-like wants a pattern";
    QTest::newRow("a device twice") << QStringList{"--db",     "{url}", "--device", "pump",
                                                   "--device", "pump",  "--csv",    "x.csv"}
                                    << 2 << "--device \"pump\" is given twice";
    QTest::newRow("a pattern that matches no device")
        << QStringList{"--db", "{url}", "--device-like", "нет%", "--csv", "x.csv"} << 6
        << "khronar-fetch: 127.0.0.1:{port}/{db}: Ни одно устройство на сервере не подходит под шаблон \"нет%\"\n";
    QTest::newRow("one of the devices not there")
        << QStringList{"--db", "{url}", "--device", "pump", "--device", "нет", "--csv", "x.csv"} << 6
        << "khronar-fetch: 127.0.0.1:{port}/{db}: Устройство \"нет\" не найдено на сервере\n";
    // {closed}: a port nobody listens on.
    QTest::newRow("unreachable") << QStringList{"--db",     "postgresql://u:hunter2@127.0.0.1:{closed}/k",
                                                "--device", "pump",
                                                "--csv",    "x.csv"}
                                 << 6 << "khronar-fetch: 127.0.0.1:{closed}/k: ";
}

void tst_FetchServer::exportUsageAndFaults()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const QString base = startDevice(QString::fromUtf8(BaseLog));
    QCOMPARE(fetch(base, serverArguments("pump")).exitCode, 0);
    arguments.replaceInStrings(QStringLiteral("{url}"), server.url(database));
    arguments.replaceInStrings(QStringLiteral("x.csv"), file("x.csv"));
    const QString closed = QString::number(refusingPort());
    arguments.replaceInStrings(QStringLiteral("{closed}"), closed);
    message.replace(QStringLiteral("{closed}"), closed);
    message.replace(QStringLiteral("{port}"), QString::number(server.serverPort()));
    message.replace(QStringLiteral("{db}"), database);
    QProcess process;
    process.start(QStringLiteral(KHRONAR_FETCH), arguments);
    const FetchResult run = finishFetch(process);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // A fault is one line; a usage error is followed by where to read more.
    if (exitCode == 6)
        QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    QVERIFY(!run.err.contains(QStringLiteral("hunter2")));
    QCOMPARE(sql("SELECT count(*) FROM khronar.log"), QStringLiteral("6"));
    QVERIFY(!QFile::exists(file("x.csv")));
}

// The devices of a station downloaded into the server and into log files: the server's
// merged export, by names or by a pattern, is the files' merged export byte for byte,
// with any filter, and a device of another station stays out of it; a pattern that
// picks one device gives that device's export of today.
void tst_FetchServer::mergedExportOfAStation_data()
{
    QTest::addColumn<QStringList>("devices"); // what picks the server's devices
    QTest::addColumn<QStringList>("files");   // the log files of the same devices
    QTest::addColumn<QStringList>("filter");
    const QStringList station = {"ПС-12 ввод 1", "ПС-12 ввод 2", "ПС-12 резерв"};
    QStringList byName;
    for (const QString &name : station)
        byName << QStringLiteral("--device") << name;
    QTest::newRow("by name") << byName << station << QStringList();
    QTest::newRow("by pattern") << QStringList{"--device-like", "ПС-12%"} << station << QStringList();
    QTest::newRow("by a pattern of one character")
        << QStringList{"--device-like", "ПС-12 ввод _"} << QStringList(station.mid(0, 2)) << QStringList();
    QTest::newRow("filters across every device")
        << QStringList{"--device-like", "ПС-12%"} << station
        << QStringList{"--type", "error,warning", "--from", "2024-03-15 13:45:50", "--grep", "давление"};
    QTest::newRow("a pattern that picks one device")
        << QStringList{"--device-like", "ПС-13%"} << QStringList{"ПС-13 ввод 1"} << QStringList();
}

void tst_FetchServer::mergedExportOfAStation()
{
    QFETCH(QStringList, devices);
    QFETCH(QStringList, files);
    QFETCH(QStringList, filter);
    if (stationDatabase.isEmpty()) {
        stationDir = std::make_unique<QTemporaryDir>();
        const QStringList names = {"ПС-12 ввод 1", "ПС-12 ввод 2", "ПС-12 резерв", "ПС-13 ввод 1"};
        for (int d = 0; d < names.size(); ++d) {
            const QString port = startDevice(d < 3 ? StationLogs::simulatedDeviceLog(d, 40 + 15 * d)
                                                   : QString::fromUtf8(BaseLog));
            QVERIFY(!port.isEmpty());
            QCOMPARE(fetch(port, serverArguments(names[d])).exitCode, 0);
            QCOMPARE(fetch(port, {"--db", stationDir->filePath(names[d] + QStringLiteral(".db"))}).exitCode, 0);
        }
        stationDatabase = database;
    }
    QStringList fromFiles;
    for (const QString &name : files)
        fromFiles << QStringLiteral("--db") << stationDir->filePath(name + QStringLiteral(".db"));
    QProcess filesRun;
    filesRun.start(QStringLiteral(KHRONAR_FETCH), fromFiles + QStringList{"--csv", file("files.csv")} + filter);
    QCOMPARE(finishFetch(filesRun).exitCode, 0);
    QProcess serverRun;
    serverRun.start(QStringLiteral(KHRONAR_FETCH),
                    QStringList{"--db", server.url(stationDatabase)} + devices
                        + QStringList{"--csv", file("server.csv")} + filter);
    const FetchResult run = finishFetch(serverRun);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);

    const QByteArray expected = fileContent(file("files.csv"));
    QCOMPARE(fileContent(file("server.csv")), expected);
    const QByteArray lines = CsvFixture::withNewlines(expected);
    QVERIFY2(lines.count('\n') > 0, lines.constData());
    // Each line names its device when there are several, and none of another station.
    for (const QByteArray &line : lines.split('\n')) {
        if (files.size() > 1 && !line.isEmpty())
            QVERIFY2(line.startsWith("\"ПС-12 "), line.constData());
    }
    if (files.size() == 1) {
        QCOMPARE(lines.count('\n'), 6);
        QVERIFY2(lines.startsWith("\"2024-03-15 13:45:30\";"), lines.constData());
    }
}

QTEST_MAIN(tst_FetchServer)
#include "tst_fetchserver.moc"
