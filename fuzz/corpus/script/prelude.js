import Q;
var p;
function setup() { p = Q.V.initParam('a', QV_Type.ANGLE); }
function draw() { Q.V.setParamValue(p, QV_GL.REPEAT); }
