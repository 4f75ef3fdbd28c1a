import Q;
function setup() { Q.V.initParam('a', 1); }
import Q;
