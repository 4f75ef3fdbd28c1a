Q.V.Q.V.Q.Q.V.V.initParam; // preRender
var updateUIFlagsX;