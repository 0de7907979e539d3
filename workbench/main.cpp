#include "workbench/main_window.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ui::setUpApplication();
    tifnamer::Form1 form;
    form.show();
    return app.exec();
}
