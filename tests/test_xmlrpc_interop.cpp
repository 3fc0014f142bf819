// Interoperability with Python's standard xmlrpc module (plain channel):
// Python's client calls our server, and our client calls Python's server.

#include "support/QtApplication.h"
#include "ports/XmlRpcClient.h"
#include "ports/XmlRpcServer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Checks wire compatibility with Python's standard xmlrpc module over a plain channel in both
// directions. A python3 child process runs an inline script: either a client calling a TRpcServer
// in this process, or a server that this process's TRpcClient calls. The fixture skips when
// python3 is missing, forces UTF-8 on the child's streams, and kills a child still running at
// teardown. Results come back as printed repr lines, or as the port number that is the child's
// first line of output.
const auto *const kQtEnvironment = n4100test::AddQtApplication("test_xmlrpc_interop");

// An upper limit on each wait for the child process; normal runs finish far sooner.
constexpr int kGenerous = 30000;

QString Q(const char* s) { return QString::fromUtf8(s); }

class XmlRpcInterop : public ::testing::Test {
protected:
    void SetUp() override {
        FPython = QStandardPaths::findExecutable("python3");
        if (FPython.isEmpty()) GTEST_SKIP() << "python3 is not installed";
        auto env = QProcessEnvironment::systemEnvironment();
        // The scripts print Cyrillic text, and UTF-8 on the child's pipes matches the fromUtf8
        // decoding of its output.
        env.insert("PYTHONIOENCODING", "utf-8");
        FProcess.setProcessEnvironment(env);
    }
    void TearDown() override {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished(kGenerous);
        }
    }

    // Runs a script to its end while this thread keeps serving its events.
    QStringList RunToEnd(const char* script, const QStringList& args) {
        // The server under test lives on this thread, so waitForFinished would stall its sockets.
        // A local loop serves them until the script exits or the limit passes.
        QEventLoop loop;
        QObject::connect(&FProcess, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(kGenerous, &loop, &QEventLoop::quit);
        FProcess.start(FPython, QStringList{"-c", Q(script)} + args);
        loop.exec();
        EXPECT_EQ(FProcess.exitCode(), 0) << FProcess.readAllStandardError().toStdString();
        // Output is split into lines with empty lines dropped. A failed script still returns
        // whatever it printed.
        return QString::fromUtf8(FProcess.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }

    QString FPython;
    QProcess FProcess;
};

// encoding='windows-1251' makes Python speak the same text encoding as the server. ONSTATE in
// capitals checks that dispatch ignores case.
const char* const kPythonClient = R"PY(
import sys, xmlrpc.client
p = xmlrpc.client.ServerProxy(sys.argv[1], encoding='windows-1251')
print(repr(p.OnData('MAC-1', 'Линия <&>')))
print(repr(p.ONSTATE(4, 2, 'x')))
try:
    p.Missing()
except xmlrpc.client.Fault as f:
    print(f.faultCode, f.faultString)
)PY";

TEST_F(XmlRpcInterop, PythonClientCallsOurServer) {
    TRpcServer server;
    server.SetListenAddress(QHostAddress::LocalHost);
    server.SetHandOverTimeout(kGenerous);
    server.RegisterMethod("OnData", [](const QString&, const QList<TRpcCustomItem>& params, TRpcFunction& ret,
                                       const TRpcStruct&) {
        // Joins the first two parameters with '/', so Python prints 'MAC-1/Линия <&>' with the
        // special characters restored.
        ret.AddReturn(TRpcCustomItem::FromString(params.at(0).AsString() + "/" + params.at(1).AsString()));
    });
    server.RegisterMethod("OnState", [](const QString&, const QList<TRpcCustomItem>& params, TRpcFunction& ret,
                                        const TRpcStruct&) {
        auto texts = std::make_shared<TRpcArray>();
        texts->AddItem(params.at(2));
        auto st = std::make_shared<TRpcStruct>();
        // state is first times 10 plus second, so the arguments (4, 2) give 42.
        st->AddItem("state", TRpcCustomItem::FromInteger(params.at(0).AsInteger() * 10 + params.at(1).AsInteger()));
        st->AddItem("texts", TRpcCustomItem::FromArray(texts));
        ret.AddReturn(TRpcCustomItem::FromStruct(st));
    });
    ASSERT_TRUE(server.SetActive(true));
    const QStringList out =
        RunToEnd(kPythonClient, {QString("http://127.0.0.1:%1/xml-rpc").arg(server.ServerPort())});
    // Two results and one fault line; extra or missing lines fail here with the whole output
    // shown.
    ASSERT_EQ(out.size(), 3) << out.join("\n").toStdString();
    EXPECT_EQ(out[0], Q("'MAC-1/Линия <&>'"));
    EXPECT_EQ(out[1], Q("{'state': 42, 'texts': ['x']}"));
    // Python's Fault shows the code 1000 and the text that the server put in its fault.
    EXPECT_EQ(out[2], Q("1000 Requested method was not registered on the server: Missing"));
}

// Serves four functions on an ephemeral port under the path /xml-rpc. It prints the chosen port,
// flushed, before serving.
const char* const kPythonServer = R"PY(
import sys
from xmlrpc.server import SimpleXMLRPCServer, SimpleXMLRPCRequestHandler
from xmlrpc.client import Fault
class Handler(SimpleXMLRPCRequestHandler):
    rpc_paths = ('/xml-rpc',)
s = SimpleXMLRPCServer(('127.0.0.1', 0), requestHandler=Handler, logRequests=False, encoding='windows-1251')
def add(port, name, on_data, on_state):
    return 'cert:%d:%s:%s:%s' % (port, name, on_data, on_state)
def fail():
    raise Fault(5, 'no line')
def lines(cert):
    return [{'ID': cert, 'Port': 4001, 'Auto': True, 'Type': 'ETHERNET'}]
def empty():
    return ''
s.register_function(add, 'AddMessageSubscriber')
s.register_function(fail, 'SendData')
s.register_function(lines, 'Lines')
s.register_function(empty, 'Empty')
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";

TEST_F(XmlRpcInterop, OurClientCallsPythonServer) {
    FProcess.start(FPython, {"-c", Q(kPythonServer)});
    // The first line the child prints is its port, so one ready-read is enough.
    ASSERT_TRUE(FProcess.waitForReadyRead(kGenerous)) << FProcess.readAllStandardError().toStdString();
    const int port = FProcess.readLine().trimmed().toInt();
    ASSERT_GT(port, 0);

    TRpcClient client;
    client.SetTimeout(kGenerous);
    QStringList errors;
    client.OnSocketError = [&](const QString&, const QString& cls, const QString& msg, int) { errors << cls + msg; };

    TRpcFunction add("AddMessageSubscriber");
    add.AddItemInteger(5010);
    add.AddItemString(Q("Indikon 01.02.2024 10:11:12 №1"));
    add.AddItemString("OnData");
    add.AddItemString("OnState");
    // Only this first call names host and port. The later calls pass neither and are expected to
    // reach the same server.
    const TRpcResult cert = client.Execute(add, {}, port, "127.0.0.1");
    ASSERT_FALSE(cert.IsError()) << cert.FErrorMsg.toStdString() << errors.join(",").toStdString();
    // Python formats the first parameter with %d, so 5010 must arrive as an integer, not a string.
    EXPECT_EQ(cert.AsString(), Q("cert:5010:Indikon 01.02.2024 10:11:12 №1:OnData:OnState"));

    const TRpcResult fault = client.Execute(TRpcFunction("SendData"));
    EXPECT_TRUE(fault.IsError());
    EXPECT_EQ(fault.FErrorCode, 5);
    EXPECT_EQ(fault.FErrorMsg, Q("no line"));

    TRpcFunction lines("Lines");
    lines.AddItemString("c<1>");
    const TRpcResult list = client.Execute(lines);
    ASSERT_FALSE(list.IsError()) << list.FErrorMsg.toStdString();
    // Python's list holding one dict arrives as an array whose first item is a struct.
    const auto line = list.AsArray()->Items(0).AsStruct();
    EXPECT_EQ(line->Keys("ID").AsString(), Q("c<1>"));
    EXPECT_EQ(line->Keys("Port").AsInteger(), 4001);
    EXPECT_TRUE(line->Keys("Auto").AsBoolean());
    EXPECT_EQ(line->Keys("Type").AsString(), Q("ETHERNET"));

    const TRpcResult empty = client.Execute(TRpcFunction("Empty"));
    ASSERT_FALSE(empty.IsError());
    // An empty Python string still comes back typed as a string, not as a missing value.
    EXPECT_EQ(empty.DataType(), TDataType::dtString);
    EXPECT_EQ(empty.AsString(), QString());
    EXPECT_TRUE(errors.isEmpty()) << errors.join(",").toStdString();
}

}  // namespace
