// The demo hall: logs what it sees of the native shell, then answers its callbacks.
(function () {
  var call = function (cls, sel, arg) {
    return arg === undefined ? jsb.reflection.callStaticMethod(cls, sel)
                             : jsb.reflection.callStaticMethod(cls, sel, arg);
  };
  console.log("hall: main.js running");
  console.log("hall: useVell = " + call("PlatformUtils", "getInfoValue:", "useVell"));
  console.log("hall: bundle id = " + call("PlatformUtils", "getInfoValue:", "CFBundleIdentifier"));
  window.G.PlatformUtils = {
    memoryWarning: function () { console.log("hall: memory warning"); }
  };
  call("PlatformUtils", "init");
  setTimeout(function () {
    console.log("hall: first frame; hiding the launch image");
    call("PlatformUtils", "hideLaunchImage");
  }, 0);
})();
