import './style/index.css';
import { startPage } from './views/root';

startPage(document.getElementById('app')!);
