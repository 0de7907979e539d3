#include "viewer/commands.h"
#include "viewer/main_window.h"

#include <QApplication>
#include <QDir>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ui::setUpApplication();
    // The one setting: fildb1.mdb in the folder the program is started in.
    const QString path = QDir::current().absoluteFilePath(QString::fromStdString(namebook::kDatabaseFile));
    namebook::Form1 form(path);
    form.show();
    return app.exec();
}
