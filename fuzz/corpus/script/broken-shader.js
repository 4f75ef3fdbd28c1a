var s;
function setup() { s = QV_initShader('broken'); QV_initShader('lod'); QV_initShader('blür'); }
function draw() { QV_renderShader(s, QV_getSequenceRT(), false); }
