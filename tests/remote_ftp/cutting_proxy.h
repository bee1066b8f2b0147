#pragma once
// The delay proxy of bench/ without delay, for tests: listens on 127.0.0.2 for the control
// port and for every passive port under the same number, and cuts (or, with stall, holds
// silent) the first connection that carries more than cut_after bytes one way.
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

#include "files/error.h"

namespace kelvarin {

class CuttingProxy {
public:
    CuttingProxy(int target, int pasv_min, int pasv_max, std::optional<qint64> cut_after, bool stall = false)
    {
        QStringList args{QString::fromLocal8Bit(qgetenv("KELVARIN_SOURCE_DIR")) + "/bench/delay_proxy.py",
                         "--delay-ms", "0", "--listen-host", "127.0.0.2"};
        if (cut_after)
            args << "--cut-after" << QString::number(*cut_after);
        if (stall)
            args << "--stall";
        args << "0:" + QString::number(target);
        for (int p = pasv_min; pasv_min > 0 && p <= pasv_max; ++p)
            args << QString::number(p) + ":" + QString::number(p);
        process_.start("python3", args);
        process_.waitForStarted(5000);
        // Bounded: the proxy prints one line per mapping, then "ready", within seconds.
        QByteArray out;
        QElapsedTimer waited;
        waited.start();
        while (!out.contains("ready\n") && process_.state() == QProcess::Running && waited.elapsed() < 20000) {
            process_.waitForReadyRead(200);
            out += process_.readAllStandardOutput();
        }
        if (!out.contains("ready\n")) {
            process_.kill();
            process_.waitForFinished(3000);
            throw Error("the proxy did not start: " + QString::fromLocal8Bit(out + process_.readAllStandardError()));
        }
        port_ = out.left(out.indexOf(' ')).toInt();
    }
    ~CuttingProxy()
    {
        process_.terminate();
        if (!process_.waitForFinished(3000))
            process_.kill();
        process_.waitForFinished(3000);
    }
    int port() const { return port_; }

private:
    QProcess process_;
    int port_ = 0;
};

}  // namespace kelvarin
