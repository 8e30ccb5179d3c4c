// The central log database against a PostgreSQL server of the test's own: the server
// URL, the store a download writes through (compared with a log file fed the same
// download), the device lock, faults of the server, and the reads of the log view.

#include "logaccess/csvexport.h"
#include "logaccess/logchangewatch.h"
#include "logaccess/logfilter.h"
#include "logaccess/serverdialect.h"
#include "serverstore/serverconnection.h"
#include "serverstore/serverdevices.h"
#include "serverstore/serverlogstore.h"
#include "serverstore/serverschema.h"
#include "serverstore/serverurl.h"
#include "store/logfilestore.h"
#include "store/logimporter.h"

#include "tests/support/csvfixture.h"
#include "tests/support/logfixture.h"
#include "tests/support/postgresserver.h"
#include "tests/support/tcppeers.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>

#include <atomic>
#include <memory>
#include <thread>

Q_DECLARE_METATYPE(ServerUrl)

namespace {

struct Caption {
    quint32 event;
    QString text;
};

// Captions in the caption language, among them quotes, a semicolon, an empty one.
const QList<Caption> Captions = {
    {1, QStringLiteral("Пуск насоса #u")},
    {2, QStringLiteral("Давление #2.2U бар")},
    {3, QStringLiteral("Канал #u: #`Норма``Авария`e")},
    {4, QStringLiteral("Сообщение \"в кавычках\"; код #4X")},
    {5, QString()},
};

DeviceRecord record(quint32 index, quint8 type, quint32 time, quint32 event, const QByteArray &data, quint8 count = 1)
{
    DeviceRecord r;
    r.index = index;
    r.count = count;
    r.type = type;
    r.deviceTime = time;
    r.eventId = event;
    r.data = data;
    return r;
}

// Every type, a type no device defines, an event without a caption, no data, a record
// of three positions, the first and last second of the device clock.
QList<DeviceRecord> sampleRecords()
{
    return {
        record(100, 0, LogFixture::March15th2024, 1, QByteArray::fromHex("01")),
        record(101, 1, LogFixture::March15th2024 + 1, 2, QByteArray::fromHex("D204")),
        record(102, 2, LogFixture::March15th2024 + 2, 3, QByteArray::fromHex("0201"), 3),
        record(105, 3, LogFixture::March15th2024 + 3, 9, QByteArray()),
        record(106, 255, 0, 4, QByteArray::fromHex("AB00")),
        record(107, 0, 0xFFFFFFFFu, 5, QByteArray::fromHex("FF")),
        record(108, 1, LogFixture::March15th2024 + 86400 * 200, 2, QByteArray::fromHex("05")),
    };
}

constexpr quint32 IdHash = 0xDEADBEEF;
constexpr quint32 CaptionHash = 0xFFFFFFFF;

// One download as LogDownload runs it: the info verdict, every caption, the resume
// point, the records in one batch.
void download(LogStore &store, const QList<Caption> &captions, const QList<DeviceRecord> &records)
{
    QTextCodec *codec = QTextCodec::codecForName("Windows-1251");
    LogImporter importer(&store);
    QVERIFY(store.beginBatch());
    const StoreResult<LogImporter::InfoVerdict> taken = importer.takeInfo(quint16(captions.size()), IdHash,
                                                                          CaptionHash);
    QVERIFY2(taken.ok(), qPrintable(taken.error().text));
    const LogImporter::InfoVerdict verdict = *taken;
    if (verdict == LogImporter::InfoVerdict::NewConfiguration)
        QVERIFY(importer.acceptConfiguration().ok());
    if (verdict != LogImporter::InfoVerdict::SkipCaptions) {
        for (int k = 0; k < captions.size(); ++k) {
            const QByteArray text = codec->fromUnicode(captions[k].text);
            const StoreStatus stored = importer.storeCaption(quint16(k), captions[k].event, text.constData());
            QVERIFY2(stored.ok(), qPrintable(stored.error().text));
        }
    }
    QVERIFY(importer.resumeIndex(100).ok());
    for (const DeviceRecord &r : records)
        QVERIFY(importer.storeRecord(r).ok());
    const StoreStatus committed = store.commitBatch();
    QVERIFY2(committed.ok(), qPrintable(committed.error().text));
}

const QString FileRowsSql = QStringLiteral(
    "SELECT i, count, type, DATETIME(dt, 'unixepoch'), event, hex(data) FROM Log ORDER BY id");
const QString ServerRowsSql = QStringLiteral(
    "SELECT i, count, type, to_char(dt AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS'), event, "
    "upper(encode(data, 'hex')) FROM khronar.log ORDER BY id");

QByteArray csvOf(const std::function<void(QIODevice &)> &write)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly | QIODevice::Text);
    write(buffer);
    return buffer.data();
}

// The CSV of the server's device `name`, as khronar-fetch and the window export it.
QByteArray serverCsvOf(const QSqlDatabase &database, const QString &name, QString *error = nullptr)
{
    const StoreResult<qint64> id = findServerDevice(database, name);
    if (!id) {
        if (error != nullptr)
            *error = id.error().text;
        return QByteArray();
    }
    return csvOf([&](QIODevice &out) {
        const StoreStatus written = writeLogCsv(database, serverLogStatements(*id), out, LogFilter());
        if (!written && error != nullptr)
            *error = written.error().text;
    });
}

} // namespace

class tst_ServerStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void url_data();
    void url();
    void serverAndFileHoldTheSameLog();
    void messagesAreRenderedAtImport();
    void anyMessageSurvivesTheBatch_data();
    void anyMessageSurvivesTheBatch();
    void resumesAfterTheNewestStored();
    void fingerprintsAreEachDevicesOwn();
    void hostileDeviceNames_data();
    void hostileDeviceNames();
    void lockedDeviceWaitsThenNamesTheHolder();
    void killedCollectorLosesOnlyItsBatch();
    void serverRestartEndsTheDownloadAndTheNextResumes();
    void collectorsCreateTheSchemaAtOnce();
    void newerSchemaIsLeftAlone();
    void schemaOfAnEarlierProgramGainsClockOffsets();
    void clockOffsetsAreEachDevicesOwn();
    void commitsAreAnnouncedToTheDevicesViews_data();
    void commitsAreAnnouncedToTheDevicesViews();
    void unreachableOrRefused_data();
    void unreachableOrRefused();

private:
    // Opens `store` for `device` on the current test's database.
    StoreStatus open(ServerLogStore &store, const QString &device, int lockWaitMs = 0);
    QString sql(const QString &statement) { return server.psql(database, statement); }

    PostgresServer server;
    QString database;
    int databases = 0;
};

void tst_ServerStore::initTestCase()
{
    QVERIFY2(server.start(), qPrintable(server.error()));
}

void tst_ServerStore::init()
{
    database = QStringLiteral("store%1").arg(++databases);
    QVERIFY2(server.createDatabase(database), qPrintable(server.error()));
}

StoreStatus tst_ServerStore::open(ServerLogStore &store, const QString &device, int lockWaitMs)
{
    ServerStoreSettings settings;
    settings.program = QStringLiteral("khronar-test");
    settings.lockWait = std::chrono::milliseconds(lockWaitMs);
    return store.open(parseServerUrl(server.url(database)).url, device, settings);
}

void tst_ServerStore::url_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("error"); // a part of it; null when sound

    QTest::newRow("host and database") << "postgresql://db.example/khronar"
                                       << ""
                                       << ""
                                       << "db.example" << -1 << "khronar" << QString();
    QTest::newRow("short scheme, port") << "postgres://10.0.0.5:6432/logs"
                                        << ""
                                        << ""
                                        << "10.0.0.5" << 6432 << "logs" << QString();
    QTest::newRow("user and password") << "postgresql://collector:s%40cr%3At@db/khronar"
                                       << "collector"
                                       << "s@cr:t"
                                       << "db" << -1 << "khronar" << QString();
    QTest::newRow("IPv6") << "postgresql://u@[::1]:5433/k"
                          << "u"
                          << ""
                          << "::1" << 5433 << "k" << QString();
    QTest::newRow("sslmode") << "postgresql://db/k?sslmode=require"
                             << ""
                             << ""
                             << "db" << -1 << "k" << QString();
    QTest::newRow("encoded database") << "postgresql://db/%D0%B6%D1%83%D1%80%D0%BD%D0%B0%D0%BB"
                                      << ""
                                      << ""
                                      << "db" << -1 << QStringLiteral("журнал") << QString();
    QTest::newRow("wrong scheme") << "mysql://db/k"
                                  << ""
                                  << ""
                                  << "" << -1 << ""
                                  << "mysql://";
    QTest::newRow("no database") << "postgresql://db"
                                 << ""
                                 << ""
                                 << "" << -1 << ""
                                 << "no database";
    QTest::newRow("empty database") << "postgresql://db/"
                                    << ""
                                    << ""
                                    << "" << -1 << ""
                                    << "no database";
    QTest::newRow("port 0") << "postgresql://db:0/k"
                            << ""
                            << ""
                            << "" << -1 << ""
                            << "port";
    QTest::newRow("port text") << "postgresql://db:x/k"
                               << ""
                               << ""
                               << "" << -1 << ""
                               << "port";
    QTest::newRow("colon without port") << "postgresql://db:/k"
                                        << ""
                                        << ""
                                        << "" << -1 << ""
                                        << "port";
    QTest::newRow("open bracket") << "postgresql://[::1/k"
                                  << ""
                                  << ""
                                  << "" << -1 << ""
                                  << "]";
    QTest::newRow("sslmode unknown") << "postgresql://db/k?sslmode=always"
                                     << ""
                                     << ""
                                     << "" << -1 << ""
                                     << "sslmode";
    QTest::newRow("parameter not allowed") << "postgresql://db/k?options=-c%20x"
                                           << ""
                                           << ""
                                           << "" << -1 << ""
                                           << "options";
    QTest::newRow("semicolon in a value") << "postgresql://db/k?sslrootcert=a;b"
                                          << ""
                                          << ""
                                          << "" << -1 << ""
                                          << "\";\"";
    // libpq would read each of these cut off at the zero: another database, another password.
    QTest::newRow("zero byte in the database") << "postgresql://db/k%00x"
                                               << ""
                                               << ""
                                               << "" << -1 << ""
                                               << "%00";
    QTest::newRow("zero byte in the password") << "postgresql://u:pw%00x@db/k"
                                               << ""
                                               << ""
                                               << "" << -1 << ""
                                               << "%00";
}

void tst_ServerStore::url()
{
    QFETCH(QString, text);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, database);
    QFETCH(QString, error);

    const ServerUrlParse parsed = parseServerUrl(text);
    if (!error.isNull()) {
        QVERIFY2(parsed.error.contains(error), qPrintable(parsed.error));
        return;
    }
    QCOMPARE(parsed.error, QString());
    QVERIFY(isServerUrl(text));
    QCOMPARE(parsed.url.user, user);
    QCOMPARE(parsed.url.password, password);
    QCOMPARE(parsed.url.host, host);
    QCOMPARE(parsed.url.port, port);
    QCOMPARE(parsed.url.database, database);
    // What messages show of the URL never holds the password.
    QVERIFY(password.isEmpty() || !parsed.url.displayName().contains(password));
}

void tst_ServerStore::serverAndFileHoldTheSameLog()
{
    QTemporaryDir dir;
    QSqlDatabase fileDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("file"));
    QVERIFY(createLogFile(fileDb, dir.filePath(QStringLiteral("log.db"))).ok());
    {
        LogFileStore fileStore(fileDb);
        download(fileStore, Captions, sampleRecords());
        QVERIFY(!QTest::currentTestFailed());

        ServerLogStore store;
        const StoreStatus opened = open(store, QStringLiteral("pump"));
        QVERIFY2(opened.ok(), qPrintable(opened.error().text));
        download(store, Captions, sampleRecords());
        QVERIFY(!QTest::currentTestFailed());

        QCOMPARE(LogFixture::rows(store.database(), ServerRowsSql), LogFixture::rows(fileDb, FileRowsSql));
        QCOMPARE(LogFixture::rows(store.database(), "SELECT id, type, caption FROM khronar.event ORDER BY id"),
                 LogFixture::rows(fileDb, "SELECT id, type, caption FROM Events ORDER BY id"));
        QCOMPARE(LogFixture::rows(store.database(), "SELECT id_hash, caption_hash FROM khronar.device"),
                 LogFixture::rows(fileDb, "SELECT idHash, captionHash FROM Info"));
        // Every record is the device's, and its timestamptz is the device time's
        // instant read as UTC, whatever the session's zone.
        QCOMPARE(sql("SELECT DISTINCT d.name FROM khronar.log l JOIN khronar.device d ON d.id = l.device"),
                 QStringLiteral("pump"));
        QCOMPARE(sql("SET TimeZone = 'America/St_Johns'; SELECT extract(epoch FROM dt)::bigint FROM khronar.log "
                     "WHERE i = 106"),
                 QStringLiteral("946684800"));

        // The CSV of the server's rows is the file's, byte for byte, read in a session
        // whose zone is neither UTC nor the server's.
        ServerConnection reader;
        QVERIFY(reader.open(parseServerUrl(server.url(database)).url, QStringLiteral("reader")).ok());
        QSqlQuery(reader.database()).exec(QStringLiteral("SET TimeZone = 'America/St_Johns'"));
        const QByteArray fileCsv = CsvFixture::fileCsv(fileDb);
        QString error;
        const QByteArray serverCsv = serverCsvOf(reader.database(), QStringLiteral("pump"), &error);
        QCOMPARE(error, QString());
        QCOMPARE(serverCsv, fileCsv);
        QCOMPARE(serverCsv.count('\n'), sampleRecords().size());

        // The message column holds what the CSV's third field shows.
        const QStringList messages = LogFixture::rows(reader.database(), "SELECT message FROM khronar.log ORDER BY id");
        QCOMPARE(messages.size(), sampleRecords().size());
        const QList<QByteArray> lines = serverCsv.split('\n');
        for (int k = 0; k < messages.size(); ++k) {
            QString field = QString::fromLocal8Bit(lines[k]).section(QLatin1Char(';'), 2);
            field = field.mid(1, field.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
            QCOMPARE(messages[k], field);
        }
        QCOMPARE(messages[3], QStringLiteral("Неизвестное событие"));
        QCOMPARE(messages[1], QStringLiteral("Давление 12.34 бар"));

        // Rows after a row id, for --follow: the last two, the same lines.
        const LogViewStatements statements = serverLogStatements(
            findServerDevice(reader.database(), QStringLiteral("pump")).value());
        const qint64 newest = newestLogRowId(reader.database(), statements).value();
        qint64 last = 0;
        const QByteArray after = csvOf(
            [&](QIODevice &out) { last = writeLogCsvAfter(reader.database(), statements, out, newest - 2).value(); });
        QCOMPARE(last, newest);
        QCOMPARE(after, lines[5] + '\n' + lines[6] + '\n');
        QCOMPARE(listServerDevices(reader.database()).value(), QStringList{"pump"});
    }
    fileDb.close();
    fileDb = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("file"));
}

void tst_ServerStore::messagesAreRenderedAtImport()
{
    ServerLogStore store;
    QVERIFY2(open(store, QStringLiteral("boiler")).ok(), "the device did not open");
    // Records before any caption, then the captions, then a record of the same event.
    QVERIFY(store.storeRecord(record(0, 0, 0, 2, QByteArray::fromHex("D204"))).ok());
    QVERIFY(store.storeCaption(2, QTextCodec::codecForName("Windows-1251")->fromUnicode("Давление #2.2U бар")).ok());
    QVERIFY(store.storeRecord(record(1, 0, 0, 2, QByteArray::fromHex("D204"))).ok());
    QCOMPARE(sql("SELECT message FROM khronar.log ORDER BY id"),
             QStringLiteral("Неизвестное событие\nДавление 12.34 бар"));
    // The view renders both with the caption the server holds now.
    const QByteArray csv = serverCsvOf(store.database(), "boiler");
    QCOMPARE(csv.count("Давление 12.34 бар"), 2);

    // A new collector finds the caption on the server.
    store.close();
    ServerLogStore next;
    QVERIFY2(open(next, QStringLiteral("boiler")).ok(), "the device did not open");
    QVERIFY(next.storeRecord(record(2, 0, 0, 2, QByteArray::fromHex("0100"))).ok());
    QCOMPARE(sql("SELECT message FROM khronar.log ORDER BY id DESC LIMIT 1"), QStringLiteral("Давление 00.01 бар"));
}

// Messages hold whatever a device's data renders to; a batch carries them as array
// elements, which must keep them apart and intact.
void tst_ServerStore::anyMessageSurvivesTheBatch_data()
{
    QTest::addColumn<QByteArray>("caption");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("message");

    QTest::newRow("array syntax") << QByteArray("#s") << QByteArray("{\"a\",b\\c}, NULL") << "{\"a\",b\\c}, NULL";
    QTest::newRow("quotes") << QByteArray("'#s'") << QByteArray("it's") << "'it's'";
    QTest::newRow("byte 0 as a character") << QByteArray("[#c]") << QByteArray("\0", 1) << "[]";
    QTest::newRow("empty") << QByteArray("") << QByteArray() << "";
    QTest::newRow("Latin-1 bytes") << QByteArray("#s") << QByteArray("\xE9\xFF") << QStringLiteral("éÿ");
}

void tst_ServerStore::anyMessageSurvivesTheBatch()
{
    QFETCH(QByteArray, caption);
    QFETCH(QByteArray, data);
    QFETCH(QString, message);
    ServerLogStore store;
    QVERIFY2(open(store, QStringLiteral("pump")).ok(), "the device did not open");
    QVERIFY(store.storeCaption(1, caption.constData()).ok());
    QVERIFY(store.beginBatch());
    // The neighbours show that the elements stay apart.
    QVERIFY(store.storeRecord(record(0, 0, 0, 2, "a")).ok());
    QVERIFY(store.storeRecord(record(1, 0, 0, 1, data)).ok());
    QVERIFY(store.storeRecord(record(2, 0, 0, 2, "b")).ok());
    const StoreStatus committed = store.commitBatch();
    QVERIFY2(committed.ok(), qPrintable(committed.error().text));
    QCOMPARE(
        LogFixture::rows(store.database(), "SELECT i, message, encode(data, 'hex') FROM khronar.log ORDER BY id"),
        QStringList({"0|Неизвестное событие|61", "1|" + message + "|" + data.toHex(), "2|Неизвестное событие|62"}));
}

void tst_ServerStore::resumesAfterTheNewestStored()
{
    ServerLogStore store;
    QVERIFY2(open(store, QStringLiteral("a")).ok(), "the device did not open");
    QCOMPARE(store.resumePoint(70).value(), 70u);
    // Newest by arrival, not by index: a device whose log began again from 5.
    QVERIFY(store.beginBatch());
    QVERIFY(store.storeRecord(record(90, 0, 0, 1, "x", 3)).ok());
    QVERIFY(store.storeRecord(record(5, 0, 0, 1, "y", 2)).ok());
    // Held back in the batch, and still what the resume point counts.
    QCOMPARE(store.resumePoint(0).value(), 7u);
    QVERIFY(store.commitBatch().ok());
    // Another device's records are not this one's.
    ServerLogStore other;
    QVERIFY2(open(other, QStringLiteral("b")).ok(), "the device did not open");
    QCOMPARE(other.resumePoint(70).value(), 70u);
    QVERIFY(other.storeRecord(record(0xFFFFFFFE, 0, 0, 1, "z", 2)).ok());
    // The index after the last one wraps as the device's does.
    QCOMPARE(other.resumePoint(0).value(), 0u);
    QCOMPARE(store.resumePoint(0).value(), 7u);
}

void tst_ServerStore::fingerprintsAreEachDevicesOwn()
{
    ServerLogStore one;
    ServerLogStore two;
    QVERIFY2(open(one, QStringLiteral("one")).ok(), "the device did not open");
    QVERIFY2(open(two, QStringLiteral("two")).ok(), "the device did not open");
    QVERIFY(!one.readFingerprints()->known);
    QVERIFY(one.writeFingerprints(0xFFFFFFFF, 7).ok());
    const StoreResult<StoredFingerprints> read = one.readFingerprints();
    QVERIFY(read.ok() && read->known);
    const StoredFingerprints &stored = *read;
    QCOMPARE(stored.idHash, 0xFFFFFFFFu);
    QCOMPARE(stored.captionHash, 7u);
    QVERIFY(!two.readFingerprints()->known);

    // The configuration question is the file's: another event set asks.
    LogImporter importer(&one);
    QCOMPARE(importer.takeInfo(1, 0xFFFFFFFF, 7).value(), LogImporter::InfoVerdict::SkipCaptions);
    QCOMPARE(importer.takeInfo(1, 0xFFFFFFFF, 8).value(), LogImporter::InfoVerdict::ReadCaptions);
    QCOMPARE(importer.takeInfo(1, 1, 7).value(), LogImporter::InfoVerdict::AskUser);
    QCOMPARE(sql("SELECT count(*) FROM khronar.device WHERE first_download IS NOT NULL AND last_download IS NOT "
                 "NULL"),
             QStringLiteral("2"));
}

void tst_ServerStore::hostileDeviceNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("statement") << QStringLiteral("x'); DROP TABLE khronar.log;--");
    QTest::newRow("quotes") << QStringLiteral("O'Brien \"main\" \\ ;");
    QTest::newRow("placeholder") << QStringLiteral(":name ? $1 %s {address}");
    QTest::newRow("Cyrillic") << QStringLiteral("Подстанция №5, ячейка 3");
}

void tst_ServerStore::hostileDeviceNames()
{
    QFETCH(QString, name);
    {
        ServerLogStore store;
        const StoreStatus opened = open(store, name);
        QVERIFY2(opened.ok(), qPrintable(opened.error().text));
        QVERIFY(store.storeCaption(1, "#u").ok());
        QVERIFY(store.storeRecord(record(0, 0, 0, 1, "\x05")).ok());
        QCOMPARE(listServerDevices(store.database()).value(), QStringList{name});
        QCOMPARE(serverCsvOf(store.database(), name), QByteArray("\"2000-01-01 00:00:00\";\"Информация\";\"5\"\n"));
    }
    // The same name is the same device.
    ServerLogStore again;
    QVERIFY2(open(again, name).ok(), "the device did not open");
    QCOMPARE(again.resumePoint(0).value(), 1u);
    QCOMPARE(sql("SELECT count(*) FROM khronar.log"), QStringLiteral("1"));
    QCOMPARE(sql("SELECT count(*) FROM khronar.device"), QStringLiteral("1"));
}

void tst_ServerStore::lockedDeviceWaitsThenNamesTheHolder()
{
    ServerLogStore holder;
    QVERIFY2(open(holder, QStringLiteral("pump")).ok(), "the device did not open");

    ServerLogStore second;
    const StoreStatus refused = open(second, QStringLiteral("pump"), 300);
    QVERIFY(!refused.ok());
    QCOMPARE(refused.error().kind, StoreError::Kind::Busy);
    QVERIFY2(refused.error().text.startsWith(QStringLiteral("Журнал устройства \"pump\" уже загружает другой сборщик: "
                                                            "khronar-test ")),
             qPrintable(refused.error().text));
    QVERIFY2(refused.error().text.contains(QStringLiteral("адрес 127.0.0.1")), qPrintable(refused.error().text));
    QVERIFY(!second.isOpen());

    // A stop signal ends the wait.
    ServerStoreSettings settings;
    settings.lockWait = std::chrono::minutes(10);
    settings.cancelled = [] { return true; };
    QCOMPARE(second.open(parseServerUrl(server.url(database)).url, QStringLiteral("pump"), settings).error().kind,
             StoreError::Kind::Cancelled);

    // Another device is free at once, with no wait at all allowed.
    ServerLogStore other;
    QVERIFY2(open(other, QStringLiteral("boiler")).ok(), "the device did not open");

    // A waiting collector gets the device as soon as the holder goes.
    const ServerUrl url = parseServerUrl(server.url(database)).url;
    std::atomic<int> waited{-1};
    std::thread waiter([&] {
        ServerLogStore store;
        waited = store
                     .open(url, QStringLiteral("pump"),
                           ServerStoreSettings{QStringLiteral("khronar-waiter"), std::chrono::seconds(60), {}})
                     .ok();
    });
    QTRY_COMPARE_WITH_TIMEOUT(sql("SELECT count(*) FROM pg_stat_activity WHERE application_name LIKE "
                                  "'khronar-waiter %'"),
                              QStringLiteral("1"), 20000);
    QCOMPARE(waited.load(), -1);
    holder.close();
    waiter.join();
    QCOMPARE(waited.load(), 1);
}

void tst_ServerStore::killedCollectorLosesOnlyItsBatch()
{
    ServerLogStore store;
    QVERIFY2(open(store, QStringLiteral("pump")).ok(), "the device did not open");
    QVERIFY(store.beginBatch());
    for (quint32 k = 0; k < 100; ++k)
        QVERIFY(store.storeRecord(record(k, 0, k, 1, "a")).ok());
    QVERIFY(store.commitBatch().ok());
    QVERIFY(store.beginBatch());
    for (quint32 k = 100; k < 200; ++k)
        QVERIFY(store.storeRecord(record(k, 0, k, 1, "b")).ok());
    // The collector's session ends mid-batch, as when its process is killed.
    // Sessions of earlier cases may still be on their way out; they are of other databases.
    QCOMPARE(sql("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = current_database() "
                 "AND application_name LIKE "
                 "'khronar-test %'"),
             QStringLiteral("1"));
    const StoreStatus lost = store.commitBatch();
    QVERIFY(!lost.ok());
    QVERIFY(!lost.error().text.isEmpty());
    QCOMPARE(sql("SELECT count(*), max(i) FROM khronar.log"), QStringLiteral("100|99"));

    // The lock went with the session: the next collector resumes after record 99.
    ServerLogStore next;
    QVERIFY2(open(next, QStringLiteral("pump")).ok(), "the device did not open");
    QCOMPARE(next.resumePoint(0).value(), 100u);
}

void tst_ServerStore::serverRestartEndsTheDownloadAndTheNextResumes()
{
    ServerLogStore store;
    QVERIFY2(open(store, QStringLiteral("pump")).ok(), "the device did not open");
    QVERIFY(store.storeRecord(record(0, 0, 0, 1, "a")).ok());
    QVERIFY(store.beginBatch());
    QVERIFY(store.storeRecord(record(1, 0, 1, 1, "b")).ok());
    QVERIFY2(server.restart(), qPrintable(server.error()));
    const StoreStatus lost = store.commitBatch();
    QVERIFY(!lost.ok());
    QVERIFY2(lost.error().text.contains(QStringLiteral("terminat"))
                 || lost.error().text.contains(QStringLiteral("closed")),
             qPrintable(lost.error().text));
    // A server that went away is worth another try, unlike a refused row.
    QCOMPARE(lost.error().kind, StoreError::Kind::Unreachable);
    QVERIFY(lost.error().isTransient());
    // Every later statement fails too, with the server's message, until a new open.
    QVERIFY(!store.storeRecord(record(2, 0, 2, 1, "c")).ok());

    ServerLogStore next;
    QVERIFY2(open(next, QStringLiteral("pump")).ok(), "the device did not open");
    QCOMPARE(next.resumePoint(0).value(), 1u);
}

void tst_ServerStore::collectorsCreateTheSchemaAtOnce()
{
    const ServerUrl url = parseServerUrl(server.url(database)).url;
    QString errors[4];
    std::vector<std::thread> collectors;
    std::atomic<int> ready{0};
    for (int k = 0; k < 4; ++k) {
        collectors.emplace_back([&, k] {
            ServerLogStore store;
            ++ready;
            while (ready < 4) {}
            const StoreStatus opened = store.open(
                url, QStringLiteral("device %1").arg(k % 2),
                ServerStoreSettings{QStringLiteral("t"), std::chrono::seconds(30), {}});
            if (!opened)
                errors[k] = opened.error().text;
        });
    }
    for (std::thread &collector : collectors)
        collector.join();
    for (const QString &error : errors)
        QCOMPARE(error, QString());
    QCOMPARE(sql("SELECT version FROM khronar.schema_version"), QStringLiteral("1"));
    QCOMPARE(sql("SELECT name FROM khronar.device ORDER BY name"), QStringLiteral("device 0\ndevice 1"));
}

void tst_ServerStore::newerSchemaIsLeftAlone()
{
    {
        ServerLogStore store;
        QVERIFY2(open(store, QStringLiteral("pump")).ok(), "the device did not open");
    }
    sql("UPDATE khronar.schema_version SET version = 2");
    ServerLogStore store;
    const StoreStatus refused = open(store, QStringLiteral("pump"));
    QVERIFY(!refused.ok());
    QCOMPARE(refused.error().kind, StoreError::Kind::NotALog);
    QVERIFY2(refused.error().text.contains(QStringLiteral("версии 2")), qPrintable(refused.error().text));
}

// What every table holds, row by row, as text: equal before and after an upgrade when
// no row was changed.
const QString SchemaRowsSql = QStringLiteral(
    "SELECT 'device', d.id::text || '|' || d.name || '|' || coalesce(d.id_hash::text, '-') || '|' "
    "|| coalesce(d.caption_hash::text, '-') FROM khronar.device d "
    "UNION ALL SELECT 'event', e.device || '|' || e.id || '|' || e.type || '|' || coalesce(e.caption, '-') "
    "FROM khronar.event e "
    "UNION ALL SELECT 'log', l.device || '|' || l.id || '|' || l.i || '|' || l.count || '|' || l.dt || '|' || l.type "
    "|| '|' || l.event || '|' || encode(l.data, 'hex') || '|' || l.message FROM khronar.log l "
    "UNION ALL SELECT 'version', version::text FROM khronar.schema_version ORDER BY 1, 2");

void tst_ServerStore::schemaOfAnEarlierProgramGainsClockOffsets()
{
    // A database as the programs before clock offsets made it: the version 1 tables,
    // two devices with their captions and records.
    for (const QString *statement : {&CreateSchemaSql, &CreateSchemaVersionTableSql, &CreateDeviceTableSql,
                                     &CreateEventTableSql, &CreateServerLogTableSql})
        sql(*statement);
    sql("INSERT INTO khronar.schema_version (version) VALUES (1)");
    sql("INSERT INTO khronar.device (name, id_hash, caption_hash) VALUES ('pump', 1, 2), ('fan', NULL, NULL)");
    sql("INSERT INTO khronar.event (device, id, type, caption) VALUES (1, 1, 0, 'Пуск #u'), (2, 7, 0, NULL)");
    sql("INSERT INTO khronar.log (device, i, count, dt, type, event, data, message) VALUES "
        "(1, 100, 1, '2024-03-15 13:45:30+00', 0, 1, '\\x01', 'Пуск 1'), "
        "(2, 5, 3, '1970-01-01 00:00:00+00', 2, 7, '\\x', 'Событие 7')");
    const QString before = sql(SchemaRowsSql);
    QVERIFY(before.contains(QStringLiteral("Пуск 1")));
    QCOMPARE(sql(DeviceClockOffsetPresentSql), QStringLiteral("0"));

    // A collector of today opens a device: the column is added, every row kept, and the
    // version stays what the earlier programs still accept.
    {
        ServerLogStore store;
        QVERIFY2(open(store, QStringLiteral("pump")).ok(), "the device did not open");
        QCOMPARE(store.resumePoint(0).value(), 101u);
    }
    QCOMPARE(sql(DeviceClockOffsetPresentSql), QStringLiteral("1"));
    QCOMPARE(sql(SchemaRowsSql), before);
    QCOMPARE(sql("SELECT string_agg(clock_offset::text, ',' ORDER BY id) FROM khronar.device"), QStringLiteral("0,0"));

    ServerConnection connection;
    QVERIFY(connection.open(parseServerUrl(server.url(database)).url, QStringLiteral("khronar-test")).ok());
    QVERIFY(setServerDeviceClockOffset(connection.database(), 2, -3600).ok());
    const QString upgraded = sql(SchemaRowsSql);
    const QString offsets = sql("SELECT string_agg(clock_offset::text, ',' ORDER BY id) FROM khronar.device");
    QCOMPARE(offsets, QStringLiteral("0,-3600"));

    // Upgrading again changes nothing, and takes no lock on the devices: a transaction
    // that holds one open does not hold it up.
    // (A store that waited for the lock would give up after 10 s with the server's error.)
    sql(QStringLiteral("ALTER DATABASE \"%1\" SET lock_timeout = '10s'").arg(database));
    QVERIFY(connection.database().transaction());
    QSqlQuery holding(connection.database());
    QVERIFY(holding.exec(QStringLiteral("LOCK TABLE khronar.device IN ACCESS SHARE MODE")));
    {
        ServerLogStore store;
        QVERIFY2(open(store, QStringLiteral("fan")).ok(), "the device did not open");
    }
    QVERIFY(connection.database().commit());
    QCOMPARE(sql(SchemaRowsSql), upgraded);
    QCOMPARE(sql("SELECT string_agg(clock_offset::text, ',' ORDER BY id) FROM khronar.device"), offsets);
    QCOMPARE(sql("SELECT version FROM khronar.schema_version"), QStringLiteral("1"));
}

void tst_ServerStore::clockOffsetsAreEachDevicesOwn()
{
    ServerConnection connection;
    QVERIFY(connection.open(parseServerUrl(server.url(database)).url, QStringLiteral("khronar-test")).ok());
    QSqlDatabase &db = connection.database();
    for (const QString &name : {QStringLiteral("pump"), QStringLiteral("fan")}) {
        ServerLogStore store;
        QVERIFY2(open(store, name).ok(), "the device did not open");
    }
    const qint64 pump = findServerDevice(db, QStringLiteral("pump")).value();
    const qint64 fan = findServerDevice(db, QStringLiteral("fan")).value();
    QCOMPARE(serverDeviceClockOffset(db, pump).value(), 0);
    QVERIFY(setServerDeviceClockOffset(db, pump, 12).ok());
    QVERIFY(setServerDeviceClockOffset(db, fan, -86400 * 365).ok());
    QCOMPARE(serverDeviceClockOffset(db, pump).value(), 12);
    QCOMPARE(serverDeviceClockOffset(db, fan).value(), -86400 * 365);
    QVERIFY(setServerDeviceClockOffset(db, pump, 0).ok());
    QCOMPARE(serverDeviceClockOffset(db, pump).value(), 0);
    QCOMPARE(serverDeviceClockOffset(db, fan).value(), -86400 * 365);
    const qint64 gone = fan + pump + 1;
    QCOMPARE(setServerDeviceClockOffset(db, gone, 5).error().kind, StoreError::Kind::NotFound);
    QCOMPARE(serverDeviceClockOffset(db, gone).error().kind, StoreError::Kind::NotFound);
}

void tst_ServerStore::unreachableOrRefused_data()
{
    // {port} the server's port, {db} the test's database, {closed} a port nobody listens on
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("message");
    QTest::newRow("nobody listens") << "postgresql://khronar_test@127.0.0.1:{closed}/{db}"
                                    << "Connection refused";
    QTest::newRow("unknown role") << "postgresql://nobody:s3cret-pw@127.0.0.1:{port}/{db}"
                                  << "role \"nobody\" does not exist";
    QTest::newRow("unknown database") << "postgresql://khronar_test@127.0.0.1:{port}/nothing_here"
                                      << "database \"nothing_here\" does not exist";
}

void tst_ServerStore::unreachableOrRefused()
{
    QFETCH(QString, url);
    QFETCH(QString, message);
    ServerLogStore store;
    url.replace("{port}", QString::number(server.serverPort()));
    url.replace("{closed}", QString::number(refusingPort()));
    url.replace("{db}", database);
    const StoreStatus outcome = store.open(parseServerUrl(url).url, QStringLiteral("pump"), ServerStoreSettings{});
    QVERIFY(!outcome.ok());
    QVERIFY2(outcome.error().text.contains(message), qPrintable(outcome.error().text));
    QVERIFY(!outcome.error().text.contains(QStringLiteral("s3cret-pw")));
    QVERIFY(!store.isOpen());
}

void tst_ServerStore::commitsAreAnnouncedToTheDevicesViews_data()
{
    QTest::addColumn<bool>("batched");
    QTest::newRow("a record at a time") << false;
    QTest::newRow("in a batch") << true;
}

// A view of a device hears of its new records when they are committed, not before, and
// not of another device's.
void tst_ServerStore::commitsAreAnnouncedToTheDevicesViews()
{
    QFETCH(bool, batched);
    const QString device = QStringLiteral("Подстанция №5 'яч. 3'");
    ServerLogStore store, other;
    QVERIFY2(open(store, device).ok(), "the device did not open");
    QVERIFY2(open(other, QStringLiteral("другое")).ok(), "the device did not open");

    ServerConnection viewConnection;
    QVERIFY(viewConnection.open(parseServerUrl(server.url(database)).url, QStringLiteral("khronar-test")).ok());
    LogChangeWatch watch;
    QVERIFY(watch.listen(viewConnection.database(), device));
    QSignalSpy heard(&watch, &LogChangeWatch::changed);

    DeviceRecord record;
    record.index = 7;
    record.eventId = 1;
    record.data = QByteArray("\x01\x02", 2);
    QVERIFY(other.storeRecord(record).ok());
    if (batched)
        QVERIFY(store.beginBatch());
    QVERIFY(store.storeRecord(record).ok());
    record.index = 8;
    QVERIFY(store.storeRecord(record).ok());
    if (batched) {
        // Not yet committed: nothing to hear of.
        QVERIFY(!heard.wait(300));
        QVERIFY(store.commitBatch().ok());
    }
    QTRY_COMPARE_WITH_TIMEOUT(heard.count(), batched ? 1 : 2, 10000);

    // Stopped, it hears nothing more.
    watch.stop();
    record.index = 9;
    QVERIFY(store.storeRecord(record).ok());
    QVERIFY(!heard.wait(300));
    QCOMPARE(heard.count(), batched ? 1 : 2);
}

QTEST_MAIN(tst_ServerStore)
#include "tst_serverstore.moc"
