import './style/index.css';
import { startPage } from './views/root';

void startPage(document.getElementById('app')!);
