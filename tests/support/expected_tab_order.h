#pragma once
#include <string>
#include <vector>

namespace tolvex::testing {

// The controls Tab visits on the form, in order, as the window shows them
// (panels take no focus). Written out here rather than read from the form's
// own tab orders: a view that follows a wrong order must fail.
inline const std::vector<std::string> kExpectedTabStops = {
    "btnScan",    "sbID",           "btnID",          "cmbBaudRate",    "btnBaudRate", "cmbMode",
    "cmbWiegand", "cmbRS485",       "btnMode",        "btnReadCard",    "btnExit",     "btnAdd",
    "btnDel",     "btnGetTemplate", "sbFingerNo",     "btnPutTemplate", "edF1",        "edF2",
    "edF3",       "btnSetFingerID", "btnGetFingerID", "edCard",         "chkLock"};

}  // namespace tolvex::testing
