// The W3C WebDriver commands of a session, each turned into agent command lines: what the endpoint's
// route table calls once it has found the session and taken its turn.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <variant>
#include <vector>

#include "webdriver/errors.h"

class QBWDSession;

struct QBWDCall {
  QBWDSession& session;
  const std::vector<std::string>& params;  // the path's variable parts after the session id, in order
  const nlohmann::json& body;              // the request's JSON object ({} for GET and DELETE)
};

using QBWDResult = std::variant<nlohmann::json, QBWDError>;
using QBWDCommand = QBWDResult (*)(QBWDCall&);

// Session-wide: timeouts, navigation, the window, the keyboard, alerts.
QBWDResult QBWDGetTimeouts(QBWDCall&);
QBWDResult QBWDSetTimeouts(QBWDCall&);
QBWDResult QBWDBack(QBWDCall&);
QBWDResult QBWDNavigate(QBWDCall&);
QBWDResult QBWDTitle(QBWDCall&);
QBWDResult QBWDWindowHandle(QBWDCall&);
QBWDResult QBWDWindowHandles(QBWDCall&);
QBWDResult QBWDSwitchWindow(QBWDCall&);
QBWDResult QBWDWindowRect(QBWDCall&);
QBWDResult QBWDHideKeyboard(QBWDCall&);
QBWDResult QBWDKeyboardShown(QBWDCall&);
QBWDResult QBWDAlertText(QBWDCall&);
QBWDResult QBWDAlertSendText(QBWDCall&);
QBWDResult QBWDAlertAccept(QBWDCall&);
QBWDResult QBWDAlertDismiss(QBWDCall&);
QBWDResult QBWDPerformActions(QBWDCall&);
QBWDResult QBWDReleaseActions(QBWDCall&);
QBWDResult QBWDExecute(QBWDCall&);

// Finding: params[0], where present, is the element searched from.
QBWDResult QBWDFindElement(QBWDCall&);
QBWDResult QBWDFindElements(QBWDCall&);
QBWDResult QBWDFindFromElement(QBWDCall&);
QBWDResult QBWDFindAllFromElement(QBWDCall&);
QBWDResult QBWDActiveElement(QBWDCall&);

// Of one element, params[0] its reference (params[1] an attribute's or property's name).
QBWDResult QBWDElementClick(QBWDCall&);
QBWDResult QBWDElementClear(QBWDCall&);
QBWDResult QBWDElementSendKeys(QBWDCall&);
QBWDResult QBWDElementText(QBWDCall&);
QBWDResult QBWDElementName(QBWDCall&);
QBWDResult QBWDElementAttribute(QBWDCall&);
QBWDResult QBWDElementProperty(QBWDCall&);
QBWDResult QBWDElementRect(QBWDCall&);
QBWDResult QBWDElementDisplayed(QBWDCall&);
QBWDResult QBWDElementEnabled(QBWDCall&);
QBWDResult QBWDElementSelected(QBWDCall&);
QBWDResult QBWDElementLabel(QBWDCall&);
QBWDResult QBWDElementRole(QBWDCall&);

// The page: its source and pictures.
QBWDResult QBWDSource(QBWDCall&);
QBWDResult QBWDScreenshot(QBWDCall&);
QBWDResult QBWDElementScreenshot(QBWDCall&);
