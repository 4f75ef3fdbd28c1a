function setup() {}
function draw() {}
throw new Error('top');
