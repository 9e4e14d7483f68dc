#include "testkit.h"
#include "updatenotifier.h"

#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// Answers every request on 127.0.0.1 with one fixed response and remembers the request lines.
class FeedServer : public QObject {
public:
    int status = 200;
    QByteArray body;
    QList<QByteArray> requestLines;

    FeedServer() {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    request += socket->readAll();
                    if (!request.contains("\r\n\r\n"))
                        return;
                    requestLines << request.left(request.indexOf("\r\n"));
                    request.clear();
                    const QByteArray reason = status == 200 ? "OK" : "Not Found";
                    socket->write("HTTP/1.1 " + QByteArray::number(status) + " " + reason +
                                  "\r\nContent-Type: application/json\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString feed() const { return QStringLiteral("http://127.0.0.1:%1/tidewell_win.json").arg(server.serverPort()); }

private:
    QTcpServer server;
    QByteArray request;
};

QList<QMessageBox *> openBoxes() {
    QList<QMessageBox *> boxes;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            boxes << box;
    }
    return boxes;
}

} // namespace

class TestUpdateNotifier : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        for (QMessageBox *box : openBoxes())
            box->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void check_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("notified");
        const QByteArray rest = ",\"msg\":\"m\",\"url\":\"http://a.example/x\"}";
        QTest::newRow("same build") << 200 << "{\"build\":68" + rest << false;
        QTest::newRow("older build") << 200 << "{\"build\":12" + rest << false;
        QTest::newRow("newer build") << 200 << "{\"build\":69" + rest << true;
        QTest::newRow("no build") << 200 << "{" + rest.mid(1) << false;
        QTest::newRow("build as text") << 200 << QByteArray("{\"build\":\"99\",\"msg\":\"m\"}") << false;
        QTest::newRow("not json") << 200 << QByteArray("<html>build 99</html>") << false;
        QTest::newRow("not found") << 404 << "{\"build\":99" + rest << false;
    }
    void check() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, notified);
        FeedServer server;
        server.status = status;
        server.body = body;
        UpdateNotifier notifier;
        QWidget window;
        connect(&notifier, &UpdateNotifier::newVersionAvailable, &window,
                [&window](const QString &msg, const QString &url) { UpdateNotifier::showNotice(&window, msg, url); });
        QSignalSpy available(&notifier, &UpdateNotifier::newVersionAvailable);
        QSignalSpy finished(&notifier, &UpdateNotifier::checkFinished);

        notifier.checkForUpdate(68, server.feed());
        QVERIFY(finished.wait(10000));
        QCOMPARE(server.requestLines, QList<QByteArray>{"GET /tidewell_win.json HTTP/1.1"});
        QCOMPARE(available.count(), notified ? 1 : 0);
        QCOMPARE(openBoxes().size(), notified ? 1 : 0);
        if (notified) {
            QMessageBox *box = openBoxes().first();
            QCOMPARE(box->windowTitle(), QStringLiteral("Update Info"));
            QCOMPARE(box->text(),
                     QStringLiteral("m    <a href='http://a.example/x' style='color:white;'>Download</a>"));
            QVERIFY(!box->isModal());
        }
    }

    void unreachableSiteEndsSilently() {
        quint16 port = testkit::freePort();
        UpdateNotifier notifier;
        QSignalSpy available(&notifier, &UpdateNotifier::newVersionAvailable);
        QSignalSpy finished(&notifier, &UpdateNotifier::checkFinished);
        notifier.checkForUpdate(68, QStringLiteral("http://127.0.0.1:%1/tidewell_win.json").arg(port));
        QVERIFY(finished.wait(10000));
        QCOMPARE(available.count(), 0);
    }

    void remoteTextCannotInjectMarkup() {
        FeedServer server;
        server.body = "{\"build\":70,\"msg\":\"<img src='x'> & <b>now</b>\",\"url\":\"javascript:alert(1)\"}";
        UpdateNotifier notifier;
        QSignalSpy available(&notifier, &UpdateNotifier::newVersionAvailable);
        notifier.checkForUpdate(68, server.feed());
        QVERIFY(available.wait(10000));
        const QString msg = available.at(0).at(0).toString();
        const QString url = available.at(0).at(1).toString();
        QCOMPARE(msg, QStringLiteral("<img src='x'> & <b>now</b>"));
        QVERIFY(url.isEmpty());
        QCOMPARE(UpdateNotifier::noticeText(msg, url),
                 QStringLiteral("&lt;img src='x'&gt; &amp; &lt;b&gt;now&lt;/b&gt;"));
    }

    // What a distributor writes into "UPDATE_FEED": only an https address with a host is asked.
    void configuredFeed_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("feed");
        QTest::addColumn<bool>("refused");
        testkit::row("none", "", "", false);
        testkit::row("blanks", "  ", "", false);
        testkit::row("https", " https://updates.example.net/tidewell.json ",
                     "https://updates.example.net/tidewell.json", false);
        testkit::row("http", "http://updates.example.net/tidewell.json", "", true);
        testkit::row("scheme in capitals", "HTTPS://updates.example.net/t.json", "https://updates.example.net/t.json",
                     false);
        testkit::row("no host", "https:///tidewell.json", "", true);
        testkit::row("no scheme", "updates.example.net/tidewell.json", "", true);
        testkit::row("file", "file:///etc/passwd", "", true);
        // The refusal goes to the log, which never shows a password.
        testkit::row("http with password", "http://feed:S3cret@updates.example.net/t.json", "", true);
    }
    void configuredFeed() {
        QFETCH(QString, text);
        QFETCH(QString, feed);
        QFETCH(bool, refused);
        QString refusal = QStringLiteral("left over");
        QCOMPARE(UpdateNotifier::configuredFeed(text, &refusal).toString(), feed);
        QCOMPARE(!refusal.isEmpty(), refused);
        QVERIFY2(!refusal.contains(QLatin1String("S3cret")), qPrintable(refusal));
    }

    void noticeText_data() {
        QTest::addColumn<QString>("msg");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        testkit::row("empty message", "", "https://a.example/t.zip",
                     "    <a href='https://a.example/t.zip' style='color:white;'>Download</a>");
        testkit::row("quote in address", "m", "http://a.example/a'onmouseover='x",
                     "m    <a href='http://a.example/a%27onmouseover=%27x' style='color:white;'>Download</a>");
        testkit::row("file address", "m", "file:///etc/passwd", "m");
        testkit::row("no host", "m", "http://", "m");
        testkit::row("line breaks", "a\nb", "", "a<br>b");
    }
    void noticeText() {
        QFETCH(QString, msg);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        QCOMPARE(UpdateNotifier::noticeText(msg, url), expected);
    }
};

QTEST_MAIN(TestUpdateNotifier)
#include "tst_updatenotifier.moc"
