// Loaded into KWin while a presenter tool of Travik Vazade is shown: reports
// where the pointer is (a Wayland client learns that only over its own
// surfaces, and the tool's surface lets every click through to the slide).
// The app fills in its bus name, object path and interface before loading.
// Plasma 5 gives the position as whole pixels, Plasma 6 as fractions: both
// are sent rounded, relative to the screen the tool's surface covers.
(function () {
    var service = "@SERVICE@";
    var path = "@PATH@";
    var iface = "@INTERFACE@";
    // KWin puts a surface that names no screen on the active one, as it was
    // when the tool showed (just before this script started). Plasma 6 names
    // it by an output that knows its geometry, Plasma 5 by a number.
    function activeScreenOrigin() {
        try {
            var screen = workspace.activeScreen;
            var area = (typeof screen === "object" && screen !== null && screen.geometry)
                ? screen.geometry
                : workspace.clientArea(KWin.ScreenArea, screen, workspace.currentDesktop);
            return {x: area.x, y: area.y};
        } catch (e) {
            return {x: 0, y: 0};
        }
    }
    var origin = activeScreenOrigin();
    var lastX = null;
    var lastY = null;
    function report() {
        var p = workspace.cursorPos;
        var x = Math.round(p.x - origin.x);
        var y = Math.round(p.y - origin.y);
        if (x === lastX && y === lastY)
            return;
        lastX = x;
        lastY = y;
        callDBus(service, path, iface, "Moved", String(x), String(y));
    }
    workspace.cursorPosChanged.connect(report);
    report();
})();
