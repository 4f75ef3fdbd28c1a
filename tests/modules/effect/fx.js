function setup() { QV_initParam('fromModule', QV_Type.FLOAT); }
