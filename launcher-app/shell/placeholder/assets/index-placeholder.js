// Stands in for the frontend until ui/dist is built: shows the window's label.
const app = document.getElementById('app');
const bridge = window.__ORVALIS__;
app.textContent = bridge ? `Orvalis · ${bridge.window.label}` : 'Orvalis';
app.setAttribute('data-drag-region', '');
