// Saves a picture of tifnamer's window, optionally after the first steps of the work on a folder:
//   window_shot FOLDER OUT.png [named]
// "named" runs Command1, Command3 and Command4 first, the message boxes answered OK by script.

#include "workbench/main_window.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTimer>

#include <iostream>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: window_shot FOLDER OUT.png [named]\n";
        return 2;
    }
    QApplication app(argc, argv);
    ui::setUpApplication();
    QDir::setCurrent(QString::fromLocal8Bit(argv[1]));
    tifnamer::Form1 form;
    form.show();
    if (argc > 3 && QString::fromLatin1(argv[3]) == QLatin1String("named")) {
        ui::MessageScript script;
        form.Command1->click();
        form.Command3->click();
        form.Command4->click();
        for (const auto& m : script.shown())
            std::cout << "message: " << m.text.toStdString() << "\n";
    }
    QTimer::singleShot(500, &app, [&] {
        const bool ok = form.grab().save(QString::fromLocal8Bit(argv[2]));
        std::cout << (ok ? "saved " : "could not save ") << argv[2] << "\n";
        app.exit(ok ? 0 : 1);
    });
    return app.exec();
}
