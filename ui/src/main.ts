import './style/boot.css';
import { startPage } from './views/root';

void startPage(document.getElementById('app')!);
