// Loaded into KWin while a presenter tool of Travik Vazade is shown: reports
// where the pointer is (a Wayland client learns that only over its own
// surfaces, and the tool's surface lets every click through to the slide).
// The app fills in its bus name, object path and interface before loading.
// Plasma 5 gives the position as whole pixels, Plasma 6 as fractions: both
// are sent rounded, in the desktop's layout (the app has a surface on every
// screen and finds the one that holds the position).
(function () {
    var service = "@SERVICE@";
    var path = "@PATH@";
    var iface = "@INTERFACE@";
    var lastX = null;
    var lastY = null;
    function report() {
        var p = workspace.cursorPos;
        var x = Math.round(p.x);
        var y = Math.round(p.y);
        if (x === lastX && y === lastY)
            return;
        lastX = x;
        lastY = y;
        callDBus(service, path, iface, "Moved", String(x), String(y));
    }
    workspace.cursorPosChanged.connect(report);
    report();
})();
