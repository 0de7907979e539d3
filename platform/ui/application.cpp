#include "platform/ui/application.h"

#include "platform/ui/fonts_twips.h"
#include "platform/ui/message_box.h"

#include <QApplication>

namespace ui {

void setUpApplication() {
    installFontSubstitutes();
    installQtTranslation();
    // The toolkit's default on the Japanese desktop the programs were made for.
    QApplication::setFont(pGothic(9));
    installMessageBox();
}

} // namespace ui
