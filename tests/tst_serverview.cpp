// The window over a central database, as a user works it: a device's log opened from
// a server shows, filters, counts on the timeline and exports exactly as the same log
// in a file does; the dialog that lists a server's devices never holds the window up,
// whatever the server does; a download from the window into the server's device
// carries on after what a collector stored, holding the device while it runs.

#include "dialogs/dialogopenserver.h"
#include "logview/logtimeline.h"
#include "logview/logviewmodel.h"
#include "logview/logtimelinestrip.h"

#include "tests/support/delayproxy.h"
#include "tests/support/fetchprocess.h"
#include "tests/support/logwindow.h"
#include "tests/support/pausemeter.h"
#include "tests/support/postgresserver.h"
#include "tests/support/simulatorprocess.h"
#include "tests/support/stationlogs.h"
#include "tests/support/storedrows.h"
#include "tests/support/tcppeers.h"

#include "dialogs/dialogportsettings.h"
#include "serverstore/serverlogstore.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QToolButton>

namespace {

constexpr int Records = 400;
const QString Pump = QStringLiteral("ПС-12 насос");
// Stored as a name, listed as text.
const QString Hostile = QStringLiteral("x'); DROP TABLE khronar.log;--<b>");

// What the window shows of a log: every row, the timeline's bars, the export.
struct Shown {
    QString count;
    QStringList rows;
    QVector<QVector<int>> bars;
    QByteArray csv;
};

void type(QWidget *widget, const QString &text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
}

} // namespace

// The window's members the test reaches, as its tests reach them.
class MainWindowProbe
{
public:
    // The window's next try at the server, due now: as when an outage is heard once
    // more while the window is already trying again.
    static void retryServerNow(MainWindow &window) { window.serverRetryTimer->start(0); }
    static bool retryPending(const MainWindow &window) { return window.serverRetryTimer->isActive(); }
};

class tst_ServerView : public QObject, protected LogWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void serverDeviceShowsWhatItsFileShows();
    void stationOnTheServerShowsAsItsFiles();
    void dialogNeverWaitsOnTheServer_data();
    void dialogNeverWaitsOnTheServer();
    void downloadIntoTheServerDevice();
    void serverGoneMidDownloadComesBack();
    void slowServerNeverHoldsUpTheWindow();

private:
    // A simulator playing `json`; its port.
    QString startDevice(const QString &json);
    FetchResult fetch(const QString &port, const QStringList &arguments);
    QStringList serverArguments(const QString &device) const
    {
        return {"--db", server.url(database), "--device", device};
    }
    QStringList serverRows(const QString &device) { return serverLogRows(server, database, device); }
    QString path(const QString &name) const { return QDir(dir->path()).filePath(name); }

    DialogOpenServer *openServerDialog();
    // Opens `device` of the test's server (or of the server at `url`) through the dialog,
    // as a user does.
    void openServerDevice(const QString &device, const QString &url = QString());
    // Connects the window to the simulator at `port` and starts its download.
    void connectDevice(const QString &port);
    LogViewModel *model() const { return qobject_cast<LogViewModel *>(table()->model()); }
    LogTimeline *timeline() const { return child<LogTimelineStrip>("timeline")->timeline(); }
    // Waits for the table's count, the bars and the filter's pass to settle, then reads
    // everything the window shows and exports it.
    Shown shown(const QString &csvName);
    void filterTheView();

    PostgresServer server;
    QString database;
    int databases = 0;
    std::vector<std::unique_ptr<SimulatorProcess>> devices;
};

void tst_ServerView::initTestCase()
{
    prepareSettings();
    QVERIFY2(server.start(), qPrintable(server.error()));
}

void tst_ServerView::init()
{
    showWindow();
    database = QStringLiteral("view%1").arg(++databases);
    QVERIFY2(server.createDatabase(database), qPrintable(server.error()));
}

void tst_ServerView::cleanup()
{
    closeWindow();
    devices.clear();
    qunsetenv("KHRONAR_PORTS");
}

QString tst_ServerView::startDevice(const QString &json)
{
    const QString logPath = path(QStringLiteral("device%1.json").arg(devices.size()));
    devices.push_back(std::make_unique<SimulatorProcess>(QStringLiteral(KHRONAR_DEVSIM)));
    if (!writeDeviceLog(logPath, json) || !devices.back()->start(QStringList{"--log", logPath}))
        return QString();
    return devices.back()->path;
}

FetchResult tst_ServerView::fetch(const QString &port, const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(KHRONAR_FETCH), QStringList{"--port", port, "--baud", "9600"} + arguments);
    process.closeWriteChannel();
    return finishFetch(process);
}

void tst_ServerView::connectDevice(const QString &port)
{
    qputenv("KHRONAR_PORTS", port.toLocal8Bit());
    const auto answered = ModalAnswer::widget(
        [](QWidget *top) { return qobject_cast<DialogPortSettings *>(top) != nullptr; },
        [port](QWidget *top) {
            auto *dialog = static_cast<DialogPortSettings *>(top);
            dialog->port()->setCurrentText(port);
            dialog->accept();
        });
    child<QAction>("connectButton")->trigger();
    QVERIFY(*answered);
}

DialogOpenServer *tst_ServerView::openServerDialog()
{
    child<QAction>("actionOpenServer")->trigger();
    // One closed before may still wait for its deletion.
    for (DialogOpenServer *dialog : window->findChildren<DialogOpenServer *>()) {
        if (dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

void tst_ServerView::openServerDevice(const QString &device, const QString &serverUrl)
{
    const QPointer<DialogOpenServer> dialog = openServerDialog();
    QVERIFY(dialog != nullptr && dialog->isVisible());
    auto *url = dialog->findChild<QLineEdit *>(QStringLiteral("serverUrl"));
    auto *devicesList = dialog->findChild<QListWidget *>(QStringLiteral("serverDevices"));
    auto *ok = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok);
    url->setText(serverUrl.isEmpty() ? server.url(database) : serverUrl);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("serverConnect")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(devicesList->count() > 0, 20000);
    // The first is chosen, ready for Enter.
    QCOMPARE(devicesList->currentRow(), 0);
    QVERIFY(ok->isEnabled());
    const QList<QListWidgetItem *> found = devicesList->findItems(device, Qt::MatchExactly);
    QCOMPARE(found.size(), 1);
    devicesList->setCurrentItem(found.first());
    QVERIFY(ok->isEnabled());
    QTest::mouseClick(ok, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window->statusBar()->currentMessage().startsWith(QStringLiteral("Журнал с сервера: ")),
                             20000);
    QVERIFY2(window->statusBar()->currentMessage().endsWith(QStringLiteral("/%1: %2").arg(database, device)),
             qPrintable(window->statusBar()->currentMessage()));
    // Closed, and deleted once the event loop has come round.
    QVERIFY(dialog == nullptr || !dialog->isVisible());
}

Shown tst_ServerView::shown(const QString &csvName)
{
    Shown result;
    // The count reads "N из M" once a filter's pass is over, and M alone without one.
    QTest::qWait(0);
    if (!QTest::qWaitFor([&] { return !child<QWidget>("filterProgress")->isVisible() && !countText().isEmpty(); },
                         20000))
        return result;
    if (!QTest::qWaitFor([&] { return !timeline()->isComputing() && timeline()->hasView(); }, 20000))
        return result;
    result.count = countText();
    const QAbstractItemModel *model = table()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        // A server's rows arrive a page at a time, after they are first asked for: until
        // then the row shows empty.
        if (!QTest::qWaitFor([&] { return model->index(row, 1).data().isValid(); }, 20000))
            return result;
        QStringList columns;
        for (int column = 0; column < model->columnCount(); ++column)
            columns << model->index(row, column).data().toString();
        result.rows << columns.join(QLatin1Char('|'));
    }
    for (const TimelineCounts &bar : timeline()->buckets())
        result.bars << QVector<int>(std::begin(bar.byType), std::end(bar.byType));
    result.csv = exportTable(path(csvName));
    return result;
}

void tst_ServerView::filterTheView()
{
    QTest::mouseClick(child<QToolButton>("filterType2"), Qt::LeftButton);
    type(child<QLineEdit>("filterText"), QStringLiteral("номер 1"));
}

// The same device downloaded into a file and into the server by collectors: the window
// shows the server's device exactly as it shows the file, with and without a filter.
void tst_ServerView::serverDeviceShowsWhatItsFileShows()
{
    QStringList deviceRows;
    const QString port = startDevice(longDeviceLog(Records, &deviceRows));
    QVERIFY(!port.isEmpty());
    QCOMPARE(fetch(port, {"--db", path("log.db")}).exitCode, 0);
    for (const QString &device : {Pump, Hostile})
        QCOMPARE(fetch(port, serverArguments(device)).exitCode, 0);

    ModalAnswer::fileDialog(path("log.db"));
    child<QAction>("actionOpen")->trigger();
    const Shown file = shown(QStringLiteral("file.csv"));
    QCOMPARE(file.rows.size(), Records);
    QCOMPARE(file.csv.count('\n'), Records);
    filterTheView();
    QTRY_VERIFY_WITH_TIMEOUT(countText().contains(QStringLiteral(" из ")), 20000);
    const Shown fileFiltered = shown(QStringLiteral("file-filtered.csv"));
    QVERIFY(fileFiltered.rows.size() > 10 && fileFiltered.rows.size() < Records / 2);
    QCOMPARE(fileFiltered.csv.count('\n'), fileFiltered.rows.size());
    QTest::mouseClick(child<QToolButton>("filterClear"), Qt::LeftButton);

    // The server's devices are listed by name, the hostile one as plain text.
    DialogOpenServer *dialog = openServerDialog();
    QVERIFY(dialog != nullptr);
    dialog->findChild<QLineEdit *>(QStringLiteral("serverUrl"))->setText(server.url(database));
    dialog->listDevices();
    auto *devicesList = dialog->findChild<QListWidget *>(QStringLiteral("serverDevices"));
    QTRY_COMPARE_WITH_TIMEOUT(devicesList->count(), 2, 20000);
    // In the server's own order of names.
    QStringList listed = {devicesList->item(0)->text(), devicesList->item(1)->text()};
    listed.sort();
    QCOMPARE(listed, QStringList({Hostile, Pump}));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("serverStatus"))->text(),
             QStringLiteral("Устройств на сервере: 2"));
    dialog->reject();

    openServerDevice(Pump);
    const Shown fromServer = shown(QStringLiteral("server.csv"));
    QCOMPARE(fromServer.count, file.count);
    QCOMPARE(fromServer.rows, file.rows);
    QCOMPARE(fromServer.bars, file.bars);
    QCOMPARE(fromServer.csv, file.csv);
    filterTheView();
    QTRY_COMPARE_WITH_TIMEOUT(countText(), fileFiltered.count, 20000);
    const Shown fromServerFiltered = shown(QStringLiteral("server-filtered.csv"));
    QCOMPARE(fromServerFiltered.rows, fileFiltered.rows);
    QCOMPARE(fromServerFiltered.bars, fileFiltered.bars);
    QCOMPARE(fromServerFiltered.csv, fileFiltered.csv);
    QTest::mouseClick(child<QToolButton>("filterClear"), Qt::LeftButton);

    // Asked again, the dialog lists the same server at once, with the device shown chosen.
    const QPointer<DialogOpenServer> again = openServerDialog();
    QVERIFY(again != nullptr);
    QCOMPARE(again->findChild<QLineEdit *>(QStringLiteral("serverUrl"))->text(), server.url(database));
    QTRY_COMPARE_WITH_TIMEOUT(again->findChild<QListWidget *>(QStringLiteral("serverDevices"))->count(), 2, 20000);
    QCOMPARE(again->deviceName(), Pump);
    again->reject();

    // What a collector stores meanwhile comes into view by itself.
    QStringList grownRows;
    const QString grown = startDevice(longDeviceLog(Records + 25, &grownRows));
    QCOMPARE(fetch(grown, serverArguments(Pump)).exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(table()->model()->rowCount(), Records + 25, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(table()->model()->index(Records + 24, 2).data().toString(),
                              QStringLiteral("Номер %1").arg((Records + 24) % 256), 20000);

    // A log file opened again takes the place of the server's device.
    ModalAnswer::fileDialog(path("log.db"));
    child<QAction>("actionOpen")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(table()->model()->rowCount(), Records, 20000);
}

// The devices of a station downloaded by collectors into log files and into the server:
// chosen together in the dialog («Все»), the server's devices show, count, draw and
// export as their files shown together do, with and without a filter. A clock offset
// given to one of them in the window is kept on the server, and moves its rows as the
// same offset moves its file's.
void tst_ServerView::stationOnTheServerShowsAsItsFiles()
{
    const QStringList names = {QStringLiteral("ПС-12 ввод 2"), QStringLiteral("ПС-12 ввод 1"),
                               QStringLiteral("ПС-12 резерв")};
    QStringList files;
    int total = 0;
    for (int d = 0; d < names.size(); ++d) {
        const int records = 60 + 25 * d;
        const QString port = startDevice(StationLogs::simulatedDeviceLog(d, records));
        QVERIFY(!port.isEmpty());
        files << path(names[d] + QStringLiteral(".db"));
        QCOMPARE(fetch(port, {"--db", files.last()}).exitCode, 0);
        QCOMPARE(fetch(port, serverArguments(names[d])).exitCode, 0);
        total += records;
    }
    const auto openFiles = [&] {
        QStringList quoted;
        for (const QString &file : files)
            quoted << QLatin1Char('"') + file + QLatin1Char('"');
        // From no log, so that the devices listed are the files'.
        child<QAction>("actionCloseLogs")->trigger();
        ModalAnswer::fileDialog(quoted.join(QLatin1Char(' ')));
        child<QAction>("actionOpen")->trigger();
        // The rows come after the device list: the table reads them on a thread of its own.
        return QTest::qWaitFor([&] { return child<QListWidget>("filterDeviceList")->count() == names.size(); }, 20000)
            && QTest::qWaitFor([&] { return table()->model()->rowCount() == total; }, 20000);
    };
    const auto openServerDevices = [&] {
        const QPointer<DialogOpenServer> dialog = openServerDialog();
        if (dialog == nullptr)
            return false;
        dialog->findChild<QLineEdit *>(QStringLiteral("serverUrl"))->setText(server.url(database));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("serverConnect")), Qt::LeftButton);
        auto *listed = dialog->findChild<QListWidget *>(QStringLiteral("serverDevices"));
        if (!QTest::qWaitFor([&] { return listed->count() == names.size(); }, 20000))
            return false;
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("serverAllDevices")), Qt::LeftButton);
        QStringList chosen = dialog->deviceNames();
        QStringList expected = names;
        chosen.sort();
        expected.sort();
        if (chosen != expected)
            return false;
        window->statusBar()->clearMessage();
        QTest::keyClick(listed, Qt::Key_Return);
        return QTest::qWaitFor(
            [&] {
                return window->statusBar()->currentMessage().startsWith(QStringLiteral("Журналы с сервера: "))
                    && window->statusBar()->currentMessage().endsWith(
                        QStringLiteral("/%1, устройств: 3").arg(database));
            },
            20000);
    };
    const auto rowOf = [this](const QString &device) {
        const QAbstractItemModel *model = table()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            // Merged logs are read on a thread of their own: a row is empty until its
            // page is in.
            if (!QTest::qWaitFor([&] { return model->index(row, 1).data().isValid(); }, 20000))
                return -1;
            if (model->index(row, 0).data().toString() == device)
                return row;
        }
        return -1;
    };

    QVERIFY(openFiles());
    const Shown fromFiles = shown(QStringLiteral("files.csv"));
    QCOMPARE(fromFiles.rows.size(), total);
    QCOMPARE(fromFiles.csv.count('\n'), total);
    QCOMPARE(table()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Устройство"));
    QTest::mouseClick(child<QToolButton>("filterType2"), Qt::LeftButton);
    type(child<QLineEdit>("filterText"), QStringLiteral("Насос 1"));
    QTRY_VERIFY_WITH_TIMEOUT(countText().contains(QStringLiteral(" из ")), 20000);
    const Shown filesFiltered = shown(QStringLiteral("files-filtered.csv"));
    QVERIFY(filesFiltered.rows.size() > 5 && filesFiltered.rows.size() < total / 2);
    QTest::mouseClick(child<QToolButton>("filterClear"), Qt::LeftButton);

    QVERIFY(openServerDevices());
    const Shown fromServer = shown(QStringLiteral("server.csv"));
    QCOMPARE(fromServer.count, fromFiles.count);
    QCOMPARE(fromServer.rows, fromFiles.rows);
    QCOMPARE(fromServer.bars, fromFiles.bars);
    QCOMPARE(fromServer.csv, fromFiles.csv);
    QTest::mouseClick(child<QToolButton>("filterType2"), Qt::LeftButton);
    type(child<QLineEdit>("filterText"), QStringLiteral("Насос 1"));
    QTRY_COMPARE_WITH_TIMEOUT(countText(), filesFiltered.count, 20000);
    const Shown serverFiltered = shown(QStringLiteral("server-filtered.csv"));
    QCOMPARE(serverFiltered.rows, filesFiltered.rows);
    QCOMPARE(serverFiltered.bars, filesFiltered.bars);
    QCOMPARE(serverFiltered.csv, filesFiltered.csv);
    QTest::mouseClick(child<QToolButton>("filterClear"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(countText(), fromServer.count, 20000);

    // An offset for «ПС-12 ввод 1», given on the server's view: kept by the server, and
    // the devices merged again with it.
    const QString moved = names[1];
    QString asked;
    QVERIFY(giveClockOffset(rowOf(moved), QStringLiteral("45"), &asked));
    QVERIFY2(asked.contains(moved), qPrintable(asked));
    const QString label = moved + QStringLiteral(" (+45 с)");
    QTRY_VERIFY_WITH_TIMEOUT(rowOf(label) >= 0, 20000);
    QCOMPARE(server.psql(database,
                         QStringLiteral("SELECT name || '=' || clock_offset FROM khronar.device "
                                        "WHERE clock_offset <> 0")),
             moved + QStringLiteral("=45"));
    const Shown serverMoved = shown(QStringLiteral("server-moved.csv"));
    QVERIFY(serverMoved.rows != fromServer.rows);

    // The same offset given to its file moves the files' rows to the same places.
    QVERIFY(openFiles());
    QVERIFY(giveClockOffset(rowOf(moved), QStringLiteral("45")));
    QTRY_VERIFY_WITH_TIMEOUT(rowOf(label) >= 0, 20000);
    const Shown filesMoved = shown(QStringLiteral("files-moved.csv"));
    QCOMPARE(filesMoved.rows, serverMoved.rows);
    QCOMPARE(filesMoved.csv, serverMoved.csv);

    // Opened again, the server's devices come with the offset the server keeps.
    QVERIFY(openServerDevices());
    const Shown again = shown(QStringLiteral("server-again.csv"));
    QCOMPARE(again.rows, serverMoved.rows);

    // A collector stores a record of «ПС-12 ввод 1» a day after the newest: the view
    // takes it in by itself, at its end.
    QCOMPARE(server.psql(database,
                         QStringLiteral("INSERT INTO khronar.log (device, i, count, dt, type, event, data, message)"
                                        " SELECT device, i + 1000000, count, dt + interval '1 day', type, event,"
                                        " data, message FROM khronar.log WHERE device ="
                                        " (SELECT id FROM khronar.device WHERE name = '%1')"
                                        " ORDER BY dt DESC, id DESC LIMIT 1 RETURNING 'stored'")
                             .arg(moved)),
             QStringLiteral("stored"));
    QTRY_COMPARE_WITH_TIMEOUT(table()->model()->rowCount(), again.rows.size() + 1, 20000);
    // Its row fills in once its page has been read, on the view's own thread.
    QTRY_COMPARE_WITH_TIMEOUT(table()->model()->index(again.rows.size(), 0).data().toString(), label, 20000);
}

void tst_ServerView::dialogNeverWaitsOnTheServer_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("status");
    QTest::newRow("not a server URL") << "http" << QStringLiteral("Неверный адрес сервера: ");
    QTest::newRow("nobody listens") << "refused" << QStringLiteral("Connection refused");
    QTest::newRow("server never answers") << "silent" << QStringLiteral("timeout");
    QTest::newRow("no such database") << "database" << QStringLiteral("database \"nothere\" does not exist");
}

// Whatever the server does, the dialog answers at once and says what became of it.
void tst_ServerView::dialogNeverWaitsOnTheServer()
{
    QFETCH(QString, kind);
    QFETCH(QString, status);
    const int refusedPort = refusingPort();
    TcpListener silent(0);
    QVERIFY(silent.fillAcceptQueue());
    QString url;
    if (kind == QLatin1String("http"))
        url = QStringLiteral("http://127.0.0.1/khronar");
    else if (kind == QLatin1String("refused"))
        url = QStringLiteral("postgresql://khronar_test@127.0.0.1:%1/khronar").arg(refusedPort);
    else if (kind == QLatin1String("silent"))
        url = QStringLiteral("postgresql://khronar_test@127.0.0.1:%1/khronar?connect_timeout=2").arg(silent.port);
    else
        url = QStringLiteral("postgresql://khronar_test@127.0.0.1:%1/nothere").arg(server.serverPort());

    const PauseMeter pauses;
    DialogOpenServer *dialog = openServerDialog();
    QVERIFY(dialog != nullptr);
    auto *statusLabel = dialog->findChild<QLabel *>(QStringLiteral("serverStatus"));
    auto *ok = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok);
    auto *urlEdit = dialog->findChild<QLineEdit *>(QStringLiteral("serverUrl"));
    urlEdit->setText(url);
    QTest::keyClick(urlEdit, Qt::Key_Return);
    // Enter lists the devices; the dialog stays.
    QVERIFY(dialog->isVisible());
    QTRY_VERIFY2_WITH_TIMEOUT(statusLabel->text().contains(status), qPrintable(statusLabel->text()), 20000);
    qInfo("the window's longest pause: %lld ms", pauses.longestMs());
    QVERIFY2(pauses.longestMs() < windowPauseLimitMs,
             qPrintable(QStringLiteral("the window paused %1 ms").arg(pauses.longestMs())));
    QCOMPARE(statusLabel->palette().color(QPalette::WindowText), QColor(Qt::red));
    QCOMPARE(dialog->findChild<QListWidget *>(QStringLiteral("serverDevices"))->count(), 0);
    QVERIFY(!ok->isEnabled());
    // The password typed into a URL is never shown back.
    if (kind == QLatin1String("refused")) {
        urlEdit->setText(QStringLiteral("postgresql://khronar_test:hunter2@127.0.0.1:%1/khronar").arg(refusedPort));
        dialog->listDevices();
        QTRY_VERIFY_WITH_TIMEOUT(statusLabel->text().contains(status), 20000);
        QVERIFY2(!statusLabel->text().contains(QStringLiteral("hunter2")), qPrintable(statusLabel->text()));
    }
    dialog->reject();
    QVERIFY(table()->model() == nullptr || table()->model()->rowCount() == 0);
}

// A collector stored the first records; the window connects to the device and goes on
// from there into the server, and holds the device from other collectors meanwhile.
void tst_ServerView::downloadIntoTheServerDevice()
{
    const QString first = startDevice(QString::fromUtf8(BaseLog));
    QCOMPARE(fetch(first, serverArguments(Pump)).exitCode, 0);
    const QString later = startDevice(grownLog());
    QCOMPARE(fetch(later, {"--db", path("grown.db")}).exitCode, 0);
    QCOMPARE(fileLogRows(path("grown.db")).size(), 9);

    openServerDevice(Pump);
    QTRY_COMPARE_WITH_TIMEOUT(table()->model()->rowCount(), 6, 20000);
    connectDevice(later);
    QTRY_COMPARE_WITH_TIMEOUT(serverRows(Pump).size(), 9, 30000);
    QCOMPARE(serverRows(Pump), fileLogRows(path("grown.db")));
    QTRY_COMPARE_WITH_TIMEOUT(table()->model()->rowCount(), 9, 20000);
    QVERIFY(child<QAction>("actionDownload")->isChecked());

    // While the window polls the device, a collector of the same device is turned away
    // and told who holds it.
    const FetchResult refused = fetch(first, serverArguments(Pump) + QStringList{"--lock-wait", "0"});
    QCOMPARE(refused.exitCode, 6);
    QVERIFY2(refused.err.contains(QStringLiteral("уже загружает другой сборщик: khronar ")), qPrintable(refused.err));

    // Disconnecting gives the device back.
    child<QAction>("connectButton")->trigger();
    QVERIFY(!child<QAction>("actionDownload")->isChecked());
    QTRY_COMPARE_WITH_TIMEOUT(server.psql(database,
                                          QStringLiteral("SELECT count(*) FROM pg_locks WHERE locktype = "
                                                         "'advisory'")),
                              QStringLiteral("0"), 20000);
    QCOMPARE(serverRows(Pump), fileLogRows(path("grown.db")));
}

// The server stops in the middle of a download from the window and is started again a
// moment later: the table keeps what it showed, the status bar says the server is out
// of reach, and the download goes on by itself where the device's rows end, with no
// record lost or stored twice and no box to answer.
void tst_ServerView::serverGoneMidDownloadComesBack()
{
    const QString device = QStringLiteral("Насос 7");
    {
        ServerLogStore made;
        QVERIFY(made.open(parseServerUrl(server.url(database)).url, device, ServerStoreSettings()).ok());
    }
    QStringList expected;
    const QString port = startDevice(longDeviceLog(60, &expected));
    openServerDevice(device);
    connectDevice(port);
    QTRY_VERIFY_WITH_TIMEOUT(table()->model()->rowCount() >= 10, 30000);

    QVERIFY2(server.stopImmediately(), qPrintable(server.error()));
    auto *linkState = window->statusBar()->findChild<QLabel *>(QStringLiteral("linkState"));
    QTRY_VERIFY_WITH_TIMEOUT(
        linkState->isVisible() && linkState->text().startsWith(QStringLiteral("Сервер недоступен")), 20000);
    const int shownDuringOutage = table()->model()->rowCount();
    QVERIFY(shownDuringOutage >= 10);
    QVERIFY(child<QAction>("actionDownload")->isChecked());

    QVERIFY2(server.startAgain(), qPrintable(server.error()));
    QTRY_COMPARE_WITH_TIMEOUT(serverRows(device).size(), expected.size(), 60000);
    QCOMPARE(serverRows(device), expected);
    QTRY_COMPARE_WITH_TIMEOUT(table()->model()->rowCount(), expected.size(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(linkState->isHidden(), 20000);
    QVERIFY(child<QAction>("actionDownload")->isChecked());

    // A try at the server that comes due once the device's store is open again finds
    // nothing to do: the window does not connect a second time (it would find the
    // device's lock held by its own store), and the download goes on.
    MainWindowProbe::retryServerNow(*window);
    QTRY_VERIFY(!MainWindowProbe::retryPending(*window));
    QVERIFY2(!window->statusBar()->currentMessage().startsWith(QStringLiteral("Подключение к")),
             qPrintable(window->statusBar()->currentMessage()));
    QVERIFY(child<QAction>("actionDownload")->isChecked());
    QVERIFY(linkState->isHidden());
}

// A device of a million records on a server 150 ms away each way (300 ms a round trip):
// opening it, scrolling, going to its end, filtering, searching, a collector storing
// into it and a download from the window into it never hold the window up for 100 ms.
void tst_ServerView::slowServerNeverHoldsUpTheWindow()
{
#if defined(__SANITIZE_ADDRESS__)
    // Every read is several times slower under the sanitizers, which look for faults in
    // memory, not for pauses: a tenth of the records goes through the same steps.
    constexpr int Generated = 100000;
#else
    constexpr int Generated = 1000000;
#endif
    // The device, its captions and six records, stored by a collector as usual.
    const QString base = startDevice(QString::fromUtf8(BaseLog));
    QCOMPARE(fetch(base, serverArguments(Pump)).exitCode, 0);
    // A million older records before them (keys below theirs, times before theirs), as
    // years of a busy device would leave.
    const QString filled = server.psql(
        database,
        QStringLiteral("INSERT INTO khronar.log (device, id, i, count, dt, type, event, data, message) "
                       "SELECT d.id, -g, g, 1, timestamptz '2024-03-01 00:00:00+00' + (%1 - g) * interval '1 second', "
                       "g % 4, 1, decode(lpad(to_hex(g % 256), 2, '0'), 'hex'), 'Пуск насоса ' || (g % 256) "
                       "FROM khronar.device d, generate_series(0, %2) g WHERE d.name = '%3'")
            .arg(Generated)
            .arg(Generated - 1)
            .arg(Pump));
    QVERIFY2(!filled.startsWith(QStringLiteral("error: ")), qPrintable(filled));
    const int total = Generated + 6;

    DelayProxy slowLink(quint16(server.serverPort()), std::chrono::milliseconds(150));
    QVERIFY(slowLink.port() != 0);
    const QString slowUrl = QStringLiteral("postgresql://%1@127.0.0.1:%2/%3")
                                .arg(QLatin1String(PostgresServer::Role))
                                .arg(slowLink.port())
                                .arg(database);

    // The devices that come later are started now: the test waits for a simulator to
    // say where it listens, which would hold the event loop as if the window did.
    const QString grown = startDevice(grownLog());
    QString later = grownLog();
    later.replace(
        QStringLiteral("\"data\": \"01 00\" }"),
        QStringLiteral("\"data\": \"01 00\" },\n"
                       "    { \"event\": 1, \"type\": 0, \"time\": \"2024-03-17 09:00:00\", \"data\": \"04\" },\n"
                       "    { \"event\": 1, \"type\": 0, \"time\": \"2024-03-17 09:00:01\", \"data\": \"05\" }"));
    const QString laterPort = startDevice(later);

    PauseMeter pauses;
    openServerDevice(Pump, slowUrl);
    QTRY_COMPARE_WITH_TIMEOUT(table()->model()->rowCount(), total, 60000);
    const auto rowShown = [this](int row) {
        return QTest::qWaitFor([&] { return table()->model()->index(row, 1).data().isValid(); }, 60000);
    };
    QVERIFY(rowShown(0));

    // Scrolling: the rows come a moment later, the window never waits for them.
    QScrollBar *scroll = table()->verticalScrollBar();
    for (const int step : {1, 2, 3}) {
        scroll->setValue(scroll->maximum() / 4 * step);
        QVERIFY(rowShown(table()->rowAt(table()->viewport()->height() / 2)));
    }
    child<QAction>("actionGoToNewest")->trigger();
    QVERIFY(rowShown(total - 1));
    QVERIFY(rowShown(Generated - 1));
    QCOMPARE(table()->model()->index(Generated - 1, 2).data().toString(), QStringLiteral("Пуск насоса 0"));

    // A type, then a text: counted over the million, in the background.
    QTest::mouseClick(child<QToolButton>("filterType2"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(countText().contains(QStringLiteral(" из ")) && !model()->isScanning(), 120000);
    QTest::mouseClick(child<QToolButton>("filterClear"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(table()->model()->rowCount(), total, 60000);
    type(child<QLineEdit>("filterText"), QStringLiteral("насоса 255"));
    QTRY_VERIFY_WITH_TIMEOUT(countText().contains(QStringLiteral(" из ")) && !model()->isScanning(), 180000);
    // Every 256th generated record holds 255, none of the others; the bar groups digits
    // by three.
    const auto grouped = [](int number) {
        QString digits = QString::number(number);
        for (int at = digits.size() - 3; at > 0; at -= 3)
            digits.insert(at, QLatin1Char(' '));
        return digits;
    };
    QCOMPARE(countText(), QStringLiteral("%1 из %2").arg(grouped((Generated - 256) / 256 + 1), grouped(total)));
    QTest::mouseClick(child<QToolButton>("filterClear"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(table()->model()->rowCount(), total, 60000);

    // A collector stores three records meanwhile: they come into view by themselves.
    QProcess collector;
    collector.start(QStringLiteral(KHRONAR_FETCH),
                    QStringList{"--port", grown, "--baud", "9600"} + serverArguments(Pump));
    collector.closeWriteChannel();
    QTRY_VERIFY_WITH_TIMEOUT(collector.state() == QProcess::NotRunning, 60000);
    QCOMPARE(collector.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(table()->model()->rowCount(), total + 3, 30000);

    // The window downloads two more into the device through the slow link.
    connectDevice(laterPort);
    QTRY_COMPARE_WITH_TIMEOUT(table()->model()->rowCount(), total + 5, 60000);
    QVERIFY(rowShown(total + 4));
    QCOMPARE(table()->model()->index(total + 4, 2).data().toString(), QStringLiteral("Пуск насоса 5"));
    child<QAction>("connectButton")->trigger();

    qInfo("the window's longest pause: %lld ms", pauses.longestMs());
    QVERIFY2(pauses.longestMs() < windowPauseLimitMs,
             qPrintable(QStringLiteral("the window paused for %1 ms").arg(pauses.longestMs())));
    QCOMPARE(server.psql(database, QStringLiteral("SELECT count(*) FROM khronar.log")), QString::number(total + 5));
}

QTEST_MAIN(tst_ServerView)
#include "tst_serverview.moc"
